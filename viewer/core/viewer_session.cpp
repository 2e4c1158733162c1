/*
 * Runs a viewer session on a private asio io_context thread, and every public call is posted to
 * that thread. Core walks a phase machine from idle to connecting, then open, then over. A
 * detached worker does the blocking cloud registration and look-up, then hands the result back
 * through a shared Mailbox. Core then builds a ConnectPipeline to the router and broker, becomes
 * its Listener, and creates a DesktopClient once admitted. The session counts as open only when
 * that client reports it is open. failed and end both move the phase to over exactly once, tear
 * down the pipeline and desktop, fail the pending files and tell the observer.
 */
#include "viewer/core/viewer_session.h"

#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "cloud/peer_lookup.h"
#include "viewer/core/connect_pipeline.h"
#include "viewer/core/desktop_client.h"
#include "viewer/core/file_sender.h"
#include "viewer/core/viewer_settings_store.h"

namespace viewer {

namespace {

constexpr auto kTick = std::chrono::seconds(1);

std::string thisComputerName() {
  char name[256] = {};
  // One byte is left unused so the zero-filled buffer stays terminated even if the name is
  // truncated. An error or an empty name falls back to "zr-viewer".
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "zr-viewer";
  return name;
}

Failure lookupFailure(const cloud::PeerLookupResult& result) {
  // Defaults to cloud-unreachable; kNone and kUnreachable keep that default, and the other errors
  // override it below.
  Failure failure{FailureKind::kCloudUnreachable, -1, -1, ""};
  failure.detail = std::string("the cloud look-up failed: ") + cloud::describe(result.error);
  switch (result.error) {
    case cloud::PeerLookupError::kNone:
    case cloud::PeerLookupError::kUnreachable:
      break;
    case cloud::PeerLookupError::kUnknownCode:
    case cloud::PeerLookupError::kRestricted:
      // A restricted PC takes no connections: to the helper it is not there.
      failure.kind = FailureKind::kUnknownCode;
      break;
    case cloud::PeerLookupError::kNotRegistered:
      failure.kind = FailureKind::kNotRegistered;
      break;
    case cloud::PeerLookupError::kRateLimited:
      failure.kind = FailureKind::kRateLimited;
      failure.retryAfterSeconds = result.retryAfterSeconds;
      break;
    case cloud::PeerLookupError::kBadAnswer:
      failure.kind = FailureKind::kProtocolError;
      break;
  }
  return failure;
}

EndReason endReasonOf(const std::string& reason) {
  // "killed": the PC's user ended it; the rest are the host's own reasons.
  return reason == "killed" ? EndReason::kByPcUser : EndReason::kHostStopped;
}

}  // namespace

// The session's state and its one thread. Every member below the thread's
// start is touched only on that thread (the io_context's), except
// nextFileId_, which sendFile() takes on the caller's.
class ViewerSession::Core : public ConnectPipeline::Listener {
 public:
  // The work guard keeps io_.run() from returning while no task is queued. The thread starts last,
  // after the mailbox points back at this Core.
  Core(ViewerSettings settings, SessionObserver* observer)
      : settings_(std::move(settings)), observer_(observer), work_(io_.get_executor()), tick_(io_) {
    mailbox_->core = this;
    thread_ = std::thread([this] { io_.run(); });
  }

  ~Core() {
    {
      // Closing the mailbox under its lock means a worker either posts before this point or sees
      // it closed and posts nothing.
      std::lock_guard<std::mutex> lock(mailbox_->mutex);
      mailbox_->core = nullptr;
    }
    // Silently: the owner is going, it wants no more calls.
    asio::post(io_, [this] { shutDown(); });
    // Releasing the guard lets run() return once shutDown and any earlier tasks have run, so the
    // join cannot hang on an idle loop.
    work_.reset();
    thread_.join();
  }

  template <typename F>
  void post(F&& task) {
    asio::post(io_, std::forward<F>(task));
  }
  // Atomic so that ViewerSession::sendFile can return the id on the caller's thread; ids start at
  // 1.
  int takeFileId() { return nextFileId_.fetch_add(1); }

  void connect(const std::string& typedCode, std::string password) {
    // A session is single-use: only the first connect leaves idle.
    if (phase_ != Phase::kIdle) {
      LOG(WARNING) << "Viewer: connect() on a session that was already used; ignored";
      return;
    }
    phase_ = Phase::kConnecting;
    const std::optional<std::string> code = normalizeCode(typedCode);
    if (!code) return failed(Failure{FailureKind::kUnknownCode, -1, -1, "not a connection code"});
    code_ = *code;
    password_ = std::move(password);
    observer_->onStage(Stage::kLookingUp);
    // The cloud requests block (each bounded by its time limit): a worker
    // runs them and hands the answer to this thread through |mailbox_|. A
    // session that goes first does not wait for it: the worker then finds
    // the mailbox closed and ends by itself.
    std::thread([mailbox = mailbox_, settings = settings_, code = code_] {
      std::unique_ptr<settings::Settings> store = openViewerSettings(settings.settingsDir);
      const std::string guid = settings.deviceGuid.empty() ? viewerDeviceGuid(*store) : settings.deviceGuid;
      const std::string name = settings.deviceName.empty() ? thisComputerName() : settings.deviceName;
      cloud::PeerLookupResult result = cloud::registerAndLookUp(*store, guid, name, code);
      // The code this device registered under goes into the envelope.
      std::string ownCode = store->getCode();
      // The lock is held while posting, so the destructor cannot close the mailbox and destroy io_
      // between the check and the post.
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      if (!mailbox->core) return;
      Core* core = mailbox->core;
      asio::post(core->io_, [core, mailbox, result = std::move(result), ownCode = std::move(ownCode)]() mutable {
        // Checked again on the io thread, because the session may have closed the mailbox after
        // this task was posted.
        if (mailbox->open()) core->onLookedUp(std::move(result), std::move(ownCode));
      });
    }).detach();
  }

  void disconnect() {
    if (phase_ != Phase::kConnecting && phase_ != Phase::kOpen) return;
    LOG(INFO) << "Viewer: the session is ended from this side";
    end(EndReason::kByViewer, "ended by the viewer");
  }

  void sendFile(int id, std::string path) {
    if (phase_ == Phase::kOver) {
      observer_->onFileFailed(id, FileFailure::kLinkLost, "the session is over");
      return;
    }
    files_.add(id, std::move(path));
  }
  void cancelFile(int id) { files_.cancel(id); }
  DesktopClient* desktop() {
    return desktop_ && desktop_->ready() && phase_ == Phase::kOpen ? desktop_.get() : nullptr;
  }

 private:
  enum class Phase { kIdle, kConnecting, kOpen, kOver };

  void onLookedUp(cloud::PeerLookupResult result, std::string ownCode) {
    // A look-up that arrives after a failure or disconnect is ignored.
    if (phase_ != Phase::kConnecting) return;
    if (!result.ok()) return failed(lookupFailure(result));
    const cloud::PeerLookup& peer = result.peer;
    const std::string router = settings_.routerOverride.empty() ? peer.router : settings_.routerOverride;
    const std::optional<asio::ip::tcp::endpoint> routerEndpoint = parseHostPort(router);
    if (!routerEndpoint) {
      return failed(Failure{FailureKind::kRelayUnreachable, -1, -1,
                            router.empty() ? "no router is known" : "the router's address does not read"});
    }
    ConnectTarget target;
    target.router = *routerEndpoint;
    target.brokerHost = peer.endPoint.empty() ? "127.0.0.1" : peer.endPoint;
    target.brokerPort =
        settings_.brokerPortOverride > 0 ? settings_.brokerPortOverride : (peer.port > 0 ? peer.port : 1883);
    target.brokerUser = peer.username;
    target.brokerPassword = peer.password;
    target.clientId = peer.clientId;
    target.pcClientId = peer.pcClientId;
    target.parentTopic = peer.parentTopic;
    target.sourceCode = std::move(ownCode);
    target.code = code_;
    target.password = std::move(password_);
    // A moved-from string has an unspecified value, so it is cleared explicitly to keep no
    // password copy in Core.
    password_.clear();
    target.userName = settings_.deviceName.empty() ? thisComputerName() : settings_.deviceName;
    target.stepTimeout = settings_.stepTimeout;
    pipeline_ = std::make_unique<ConnectPipeline>(io_, std::move(target), this);
    pipeline_->start();
  }

  // ConnectPipeline::Listener
  void onStage(Stage stage) override {
    if (phase_ == Phase::kConnecting) observer_->onStage(stage);
  }
  void onFailed(const Failure& failure, ConnectPipeline::Step) override { failed(failure); }
  void onAdmitted() override {
    // The send path goes through the pipeline and says no once stop() has released it. The second
    // callback moves the session to open.
    desktop_ = std::make_unique<DesktopClient>(
        io_, observer_, [this](const std::string& payload) { return pipeline_ && pipeline_->send(payload); },
        [this] { opened(); });
  }
  void onPayload(peer::PayloadKind kind, std::string_view body, std::size_t bytes) override {
    // Payloads that arrive before admission are dropped uncounted; after it, every kind counts
    // toward the received bytes.
    if (!desktop_) return;
    desktop_->countReceived(bytes);
    if (kind == peer::PayloadKind::kDesktop) desktop_->onMessage(body);
    if (kind == peer::PayloadKind::kFileTransfer) files_.onReply(body);
  }
  void onHostState(const HostState& state) override {
    switch (state.kind) {
      case HostStateKind::kEnded:
        LOG(INFO) << "Viewer: the PC ended the session (" << state.reason << ")";
        // Before the session opens, the same host reason becomes a failure. "wayland" maps to the
        // Wayland-host kind and anything else maps to no-desktop.
        if (phase_ == Phase::kOpen) return end(endReasonOf(state.reason), "the PC ended the session");
        return failed(Failure{state.reason == "wayland" ? FailureKind::kWaylandHost : FailureKind::kNoDesktop, -1, -1,
                              "the PC ended the session before its desktop came: " + state.reason});
      case HostStateKind::kDesktopUnavailable:
        if (phase_ == Phase::kOpen) return end(EndReason::kHostStopped, "the PC's desktop went away");
        return failed(Failure{FailureKind::kNoDesktop, -1, -1, "the PC has no desktop: " + state.reason});
      default:
        LOG(WARNING) << "Viewer: a state text out of turn dropped";
        return;
    }
  }
  void onLinkLost(const std::string& reason) override {
    LOG(INFO) << "Viewer: the link to the PC was lost: " << reason;
    if (phase_ == Phase::kOpen) return end(EndReason::kLinkLost, "the link to the PC was lost");
    failed(Failure{FailureKind::kRelayUnreachable, -1, -1, "the link closed before the desktop came: " + reason});
  }

  // Only a connecting session opens. The file queue starts here, so files queued earlier wait
  // until now.
  void opened() {
    if (phase_ != Phase::kConnecting) return;
    phase_ = Phase::kOpen;
    observer_->onStage(Stage::kOpen);
    observer_->onOpened();
    files_.start();
    armTick();
  }

  void armTick() {
    tick_.expires_after(kTick);
    tick_.async_wait([this](std::error_code error) {
      // stop() cancels the timer, and the aborted wait arrives with an error, which ends the
      // one-second chain.
      if (error || phase_ != Phase::kOpen) return;
      desktop_->tick();
      armTick();
    });
  }

  // Both this and end are idempotent through kOver. Clearing the phase first makes a re-entrant
  // call from stop() or an observer callback return at once.
  void failed(const Failure& failure) {
    if (phase_ == Phase::kOver) return;
    phase_ = Phase::kOver;
    password_.clear();
    stop();
    files_.failAll(FileFailure::kLinkLost, "the session did not open");
    observer_->onFailed(failure);
  }

  void end(EndReason reason, const std::string& detail) {
    if (phase_ == Phase::kOver) return;
    phase_ = Phase::kOver;
    password_.clear();
    stop();
    files_.failAll(FileFailure::kLinkLost, detail);
    observer_->onEnded(reason);
  }

  // Ends the link and the timers; the pipeline itself goes in a task of its
  // own, since this may run inside one of its calls.
  void stop() {
    tick_.cancel();
    if (pipeline_) {
      pipeline_->close();
      // Moving the pipeline into a shared_ptr held by an empty task delays its destruction until
      // that task runs. This matters because this code may be running inside the pipeline's own
      // callback stack.
      asio::post(io_, [doomed = std::shared_ptr<ConnectPipeline>(std::move(pipeline_))] {});
    }
    if (desktop_) asio::post(io_, [doomed = std::shared_ptr<DesktopClient>(std::move(desktop_))] {});
  }

  // Runs as its own task at teardown, so nothing of the pipeline is on the stack and it can be
  // destroyed directly. No observer call is made.
  void shutDown() {
    phase_ = Phase::kOver;
    tick_.cancel();
    pipeline_.reset();
    desktop_.reset();
  }

  const ViewerSettings settings_;
  SessionObserver* const observer_;
  std::atomic<int> nextFileId_{1};
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::steady_timer tick_;
  // Where the cloud worker hands its answer; closed when the session goes.
  struct Mailbox {
    std::mutex mutex;
    Core* core = nullptr;
    bool open() {
      std::lock_guard<std::mutex> lock(mutex);
      return core != nullptr;
    }
  };
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  Phase phase_ = Phase::kIdle;
  std::string code_;
  std::string password_;  // until handed to the pipeline; never logged
  std::unique_ptr<ConnectPipeline> pipeline_;
  std::unique_ptr<DesktopClient> desktop_;
  // Sends only once the pipeline is admitted (its send() says no before).
  FileSender files_{observer_, [this](const std::string& payload) { return pipeline_ && pipeline_->send(payload); }};
  // Declared last, although the thread is only started in the constructor body, after every member
  // exists.
  std::thread thread_;
};

ViewerSession::ViewerSession(ViewerSettings settings, SessionObserver* observer)
    : core_(std::make_unique<Core>(std::move(settings), observer)) {}

// Destroying core_ closes the mailbox and joins the io thread before the observer can go away.
ViewerSession::~ViewerSession() = default;

void ViewerSession::connect(const std::string& code, const std::string& password) {
  core_->post([core = core_.get(), code, password]() mutable { core->connect(code, std::move(password)); });
}

void ViewerSession::disconnect() {
  core_->post([core = core_.get()] { core->disconnect(); });
}

void ViewerSession::sendPointer(int x, int y, uint32_t buttonMask) {
  core_->post([core = core_.get(), x, y, buttonMask] {
    // Input is dropped silently unless the desktop is ready and the session is open.
    if (DesktopClient* desktop = core->desktop()) desktop->sendPointer(x, y, buttonMask);
  });
}

void ViewerSession::sendWheel(int x, int y, int deltaY) {
  core_->post([core = core_.get(), x, y, deltaY] {
    if (DesktopClient* desktop = core->desktop()) desktop->sendWheel(x, y, deltaY);
  });
}

void ViewerSession::sendKey(uint32_t keysym, bool pressed) {
  core_->post([core = core_.get(), keysym, pressed] {
    if (DesktopClient* desktop = core->desktop()) desktop->sendKey(keysym, pressed);
  });
}

void ViewerSession::sendClipboard(const std::string& utf8) {
  core_->post([core = core_.get(), utf8] {
    if (DesktopClient* desktop = core->desktop()) desktop->sendClipboard(utf8);
  });
}

void ViewerSession::selectScreen(int64_t id) {
  core_->post([core = core_.get(), id] {
    if (DesktopClient* desktop = core->desktop()) desktop->selectScreen(id);
  });
}

int ViewerSession::sendFile(const std::string& localPath) {
  // The id is taken synchronously so the caller gets it at once; queuing, and any failure
  // callback, happen later on the io thread.
  const int id = core_->takeFileId();
  core_->post([core = core_.get(), id, localPath] { core->sendFile(id, localPath); });
  return id;
}

void ViewerSession::cancelFile(int id) {
  core_->post([core = core_.get(), id] { core->cancelFile(id); });
}

}  // namespace viewer
