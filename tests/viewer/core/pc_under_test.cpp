/*
 * Builds a whole PC side for viewer tests in one process: a broker, a cloud server, a router with
 * one relay on their own I/O thread, the host service with its two socket links, and the
 * companion's signalling over the broker. start brings these up in order, each step using the
 * ports, keys or settings of the ones before it, and returns false with a reason at the first
 * failure. Once started, a consent thread reads the session link, records connect and disconnect
 * ids under mutex_ and answers consent requests as consent_ says. killSession writes on the same
 * link under writeMutex_. The destructor takes everything down in the reverse order, the servers
 * last and on their own thread.
 */
#include "tests/viewer/core/pc_under_test.h"

#include "app/host_link/console_sender.h"
#include "app/signalling/console_message_handler.h"
#include "app/signalling/signalling_message_handler.h"
#include "cloud/device.h"
#include "peer/crypto.h"
#include "server/relay/relay_server.h"
#include "server/router/router_server.h"
#include "tests/host_service/in_process_host.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/frame_link.h"
#include "tests/support/pc_signalling_stack.h"
#include "tests/support/wait_until.h"
#include "viewer/core/viewer_settings_store.h"

namespace test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::internal::ServiceToUi;
using proto::internal::UiToService;

namespace {

constexpr char kRelayName[] = "relay-1";

// Two lowercase hex digits per byte, high nibble first: the byte 0x3a becomes "3a". 32 random
// bytes give the 64-character secret shared by router and relay.
std::string hex(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  }
  return out;
}

}  // namespace

// zr-router and one zr-relay registered with it, on the servers' I/O thread.
struct PcUnderTest::Servers {
  // Both are made, stopped and destroyed on serversIo_'s thread.
  std::unique_ptr<server::RouterServer> router;
  std::unique_ptr<server::RelayServer> relay;
};

// The companion's console link as its signalling handlers use it, over the
// host service's real console socket: commands go out as UiToService frames
// (on the signalling thread), the service's answers are read by a thread of
// this object and handed to the console message handler, which publishes
// the replies 101 and 201.
struct PcUnderTest::Console : app::ConsoleSender {
  Console(std::unique_ptr<FrameLink> link, app::MqttPublisher* publisher)
      : link(std::move(link)), handler(app::ConsoleMessageHandler::Dependencies{publisher, nullptr}) {
    // Reads with a 100 ms timeout so stop is seen within about that time; frames that do not parse
    // as ServiceToUi are skipped.
    reader = std::thread([this] {
      while (!stop) {
        std::optional<std::string> frame = this->link->readFrame(100ms);
        ServiceToUi message;
        if (frame && message.ParseFromString(*frame)) handler.handleServiceMessage(message);
      }
    });
  }
  // The reader is joined in the destructor body, before link and handler are destroyed, since it
  // uses both.
  ~Console() override {
    stop = true;
    reader.join();
  }
  // Called on the signalling thread while the reader thread reads the same link.
  void sendCommand(app::ConsoleCommand command) override {
    link->sendFrame(app::toUiToService(command).SerializeAsString());
  }

  std::unique_ptr<FrameLink> link;
  app::ConsoleMessageHandler handler;
  std::atomic<bool> stop{false};
  std::thread reader;
};

PcUnderTest::PcUnderTest() = default;

PcUnderTest::~PcUnderTest() {
  // Makes consentLoop return within one 100 ms read; it is joined before sessionLink_ is reset
  // because the loop reads that link.
  stopping_ = true;
  if (consentThread_.joinable()) consentThread_.join();
  // Signalling stops before console_ goes, since its message handler holds a pointer to console_.
  if (signalling_) signalling_->stop();
  signalling_.reset();
  console_.reset();
  sessionLink_.reset();
  host_.reset();
  // The servers' timers and sockets belong to their I/O thread's context:
  // they go on that thread, before it does.
  if (serversIo_ && servers_) {
    // Runs on the I/O thread: relay first, then router, then the objects themselves, while the
    // thread still runs.
    serversIo_->run([this] {
      if (servers_->relay) servers_->relay->stop();
      if (servers_->router) servers_->router->stop();
      servers_.reset();
      return 0;
    });
  }
  serversIo_.reset();
}

bool PcUnderTest::start(const Options& options, std::string* why) {
  options_ = options;
  // The service registry and the devices' GUIDs live in the state folder:
  // this test's own.
  stateHome_ = std::make_unique<ScopedEnv>("XDG_STATE_HOME", stateDir_.path().c_str());
  if (!broker_.start()) {
    *why = "the broker did not start: " + broker_.log();
    return false;
  }
  CloudServer::Options cloudOptions;
  cloudOptions.programDir = pcDir_.path();
  cloudOptions.brokerPort = broker_.port();
  cloudOptions.brokerUser = broker_.user();
  cloudOptions.brokerPassword = broker_.password();
  cloud_ = std::make_unique<CloudServer>(cloudOptions);
  if (!cloud_->start()) {
    *why = "the cloud did not start: " + cloud_->output();
    return false;
  }

  // The router and its relay.
  serversIo_ = std::make_unique<IoThread>();
  servers_ = std::make_unique<Servers>();
  // The relay proves itself to the router with this secret under kRelayName.
  const std::string secret = hex(peer::randomBytes(32));
  const std::error_code serversError = serversIo_->run([&] {
    server::RouterOptions routerOptions;
    routerOptions.relay_secrets[kRelayName] = secret;
    // Several connections of one test come from the same address.
    routerOptions.request_burst = 50;
    routerOptions.requests_per_second = 50;
    servers_->router = std::make_unique<server::RouterServer>(serversIo_->io(), routerOptions);
    if (std::error_code error = servers_->router->start()) return error;
    server::RelayOptions relayOptions;
    // The relay registers on the router's relay port; viewers and the PC use its peer port.
    relayOptions.router = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), servers_->router->relayPort());
    relayOptions.name = kRelayName;
    relayOptions.secret = secret;
    relayOptions.pool_size = 16;
    servers_->relay = std::make_unique<server::RelayServer>(serversIo_->io(), relayOptions);
    return servers_->relay->start();
  });
  if (serversError) {
    *why = "the router or the relay did not start: " + serversError.message();
    return false;
  }
  routerAddress_ = "127.0.0.1:" + std::to_string(servers_->router->peerPort());
  // Puts the router's address in the cloud's config, where clients look it up.
  cloud_->updateConfig([&](Json::Value& config) { config["router"] = routerAddress_; });

  // The PC registers and gets its code; the host service proves its password.
  pcSettings_ = std::make_unique<settings::Settings>(pcDir_.path());
  cloud::Device device;
  // Registration goes through the cloud; the code it returns is what the signalling below
  // subscribes with.
  if (!cloud::getConnectCode(device, *pcSettings_)) {
    *why = "the PC could not register: " + cloud_->output();
    return false;
  }
  code_ = device.connectionCode;
  // The password the host service checks when a viewer connects.
  pcSettings_->setVerifyCode(options.password);
  pcSettings_->setEnter_VerifyCode(true);
  pcSettings_->setAgree_Verify(true);

  // Without a display no desktop agent runs. With one, the agent is forced onto X11 by an empty
  // WAYLAND_DISPLAY, and agentEnvironment is applied last so it can override these values.
  hostsvc::DesktopOptions desktop = InProcessHost::withoutDesktop();
  if (!options.display.empty()) {
    desktop.enabled = true;
    desktop.agentExecutable = builtProgramDir() / "ZentriRemoteLite";
    desktop.environment = {{"DISPLAY", options.display}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "x11"}};
    for (const auto& [name, value] : options.agentEnvironment) desktop.environment[name] = value;
  }
  host_ = std::make_unique<InProcessHost>(pcDir_.path(), options.timings, desktop);
  if (!host_->start()) {
    *why = "the host service did not start";
    return false;
  }
  // The session link carries consent and session events; the console link goes to Console.
  sessionLink_ = FrameLink::connect(host_->socketDir() / "kelpa.ipc_ui_sos");
  std::unique_ptr<FrameLink> consoleLink = FrameLink::connect(host_->socketDir() / "kelpa.ipc_console");
  if (!sessionLink_ || !consoleLink) {
    *why = "the host service's links do not take connections";
    return false;
  }

  // The companion's signalling over the PC's broker link, with the console
  // link to the real host service.
  signalling_ =
      std::make_unique<PcSignallingStack>(pcSettings_.get(), broker_.port(), PcSignallingStack::Handlers::kNone);
  console_ = std::make_unique<Console>(std::move(consoleLink), &signalling_->mqtt());
  // The callback holds the handler's shared_ptr, so the handler lives as long as the callback.
  auto handler = std::make_shared<app::SignallingMessageHandler>(app::SignallingMessageHandler::Dependencies{
      console_.get(), &signalling_->mqtt(), [this] { return pcSettings_->getCode(); }, nullptr});
  signalling_->mqtt().setMessageCallback([handler](std::string text) { handler->handle(text); });
  if (!signalling_->startAndWaitConnected(code_)) {
    *why = "the PC's broker link did not connect: " + broker_.log();
    return false;
  }
  // Started last, once sessionLink_ is known to be connected.
  consentThread_ = std::thread([this] { consentLoop(); });
  return true;
}

void PcUnderTest::consentLoop() {
  while (!stopping_) {
    std::optional<std::string> frame = sessionLink_->readFrame(100ms);
    ServiceToUi message;
    if (!frame || !message.ParseFromString(*frame)) continue;
    if (message.has_connect_event()) {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_.push_back(message.connect_event().id());
    }
    if (message.has_disconnect_event()) {
      std::lock_guard<std::mutex> lock(mutex_);
      disconnected_.push_back(message.disconnect_event().id());
    }
    if (!message.has_request_event()) continue;
    // Counted even when ignored; with kIgnore no answer goes, so the request stays pending.
    ++consentRequests_;
    const Consent consent = consent_.load();
    if (consent == Consent::kIgnore) continue;
    UiToService answer;
    answer.mutable_request_result()->set_status(consent == Consent::kAccept ? proto::internal::CONSENT
                                                                            : proto::internal::REFUSE);
    // The answer echoes the request's own info so the service can match it to its request.
    answer.mutable_request_result()->set_json_data(message.request_event().request_info());
    // Shared with killSession, so two frames are never written at once.
    std::lock_guard<std::mutex> lock(writeMutex_);
    sessionLink_->sendFrame(answer.SerializeAsString());
  }
}

// A copy taken under the lock, so callers get a snapshot the consent thread cannot change under
// them.
std::vector<uint32_t> PcUnderTest::connectedSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connected_;
}

std::vector<uint32_t> PcUnderTest::disconnectedSessions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

bool PcUnderTest::killSession(uint32_t id) {
  UiToService kill;
  kill.mutable_kill_session()->set_id(id);
  std::lock_guard<std::mutex> lock(writeMutex_);
  return sessionLink_->sendFrame(kill.SerializeAsString());
}

void PcUnderTest::stopRelay() {
  // Stops the relay only; the router keeps running.
  serversIo_->run([this] {
    servers_->relay->stop();
    return 0;
  });
}

viewer::ViewerSettings PcUnderTest::viewerSettings(const std::string& deviceName) {
  viewer::ViewerSettings settings;
  // Each call gets a new folder viewer-N, so viewers in one test keep separate settings and GUIDs.
  settings.settingsDir = viewerDirs_.path() / ("viewer-" + std::to_string(++viewers_));
  std::unique_ptr<settings::Settings> store = viewer::openViewerSettings(settings.settingsDir);
  store->setCloudEndpoint(cloud_->endpoint());
  store->setCloudPublicKeyFile(cloud_->publicKeyFile().string());
  store->setCloudResponseKey(cloud_->responseKey());
  store->setCloudCaFile(cloud_->caFile().string());
  // No GUID: the viewer makes and keeps its own, as it does for the UI.
  settings.deviceName = deviceName;
  settings.stepTimeout = 10s;
  return settings;
}

// Only the cloud's output is included; it is empty after the header when the cloud was never
// created.
std::string PcUnderTest::logs() const { return "--- cloud\n" + (cloud_ ? cloud_->output() : std::string()); }

}  // namespace test
