/*
 * Runs a helper process as the desktop agent and relays checked messages between it and a
 * listener. spawn makes a socket pair, hands one end to the child at descriptor kAgentFd through
 * posix_spawn, and wraps the other in an AgentChannel whose callbacks land in onChannelMessage and
 * onChannelClosed. Each incoming message is parsed and its shared buffer mapped first; screen
 * lists, frames, cursors and clipboard text are then checked against size and bounds limits before
 * the listener sees them. When the channel closes, a self-owning Reaper waits for the process to
 * end and onAgentEnded restarts it once; a second end, a failed restart or a closed attach()
 * socket reports onAgentGone. alive_ lets code still running after a listener call notice that the
 * call destroyed the link.
 */
#include "host_service/desktop_agent_link.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "base/files/base_paths.h"
#include "base/logging.h"
#include "desktop/agent.h"
#include "desktop/shared_frame.h"
#include "desktop/x11_clipboard.h"

// The process environment, read by environmentWith; the agent gets an explicit environment built
// from it rather than inheriting it.
extern char** environ;

namespace hostsvc {
namespace {

constexpr char kAgentExecutableName[] = "ZentriRemoteLite";
constexpr char kAgentRoleArgument[] = "--process_type=zentriremote_desktop";
// The descriptor number the agent finds its end of the socket at.
constexpr int kAgentFd = 3;
// How often a Reaper checks the child with a non-blocking waitpid; with the default 1000 ms grace
// that is about fifty checks before SIGTERM.
constexpr std::chrono::milliseconds kReapPoll{20};

// The service's environment with |overrides| on top.
std::map<std::string, std::string> environmentWith(const std::map<std::string, std::string>& overrides) {
  // A sorted map, so each name appears once and the agent's envp comes out ordered by name.
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    size_t equals = text.find('=');
    // Entries with no '=' or an empty name are skipped; if a name occurs twice, emplace keeps the
    // first value.
    if (equals == std::string_view::npos || equals == 0) continue;
    env.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  // Overrides replace or add; there is no way here to remove a variable.
  for (const auto& [name, value] : overrides) env[name] = value;
  return env;
}

// Example: a normal exit with 1 reads "exit code 1", death by signal 9 reads "signal 9"; any other
// status shows its raw number.
std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Waits without blocking the loop for a child to end, asking it with
// SIGTERM after |grace| and forcing it with SIGKILL after another; |done|
// gets the status. Owns itself through its pending wait, so it outlives the
// link that started it.
class Reaper : public std::enable_shared_from_this<Reaper> {
 public:
  // After poll() the only owner is the captured self in the timer callback, so the Reaper lives
  // until the child has been reaped and then frees itself.
  static void start(asio::io_context& io, pid_t pid, std::chrono::milliseconds grace, std::function<void(int)> done) {
    std::shared_ptr<Reaper> reaper(new Reaper(io, pid, grace, std::move(done)));
    reaper->poll();
  }

 private:
  // killAt_ is computed from termAt_, which is initialised first because it is declared first.
  // With grace 1000 ms: SIGTERM about 1 s after start, SIGKILL about 2 s after start.
  Reaper(asio::io_context& io, pid_t pid, std::chrono::milliseconds grace, std::function<void(int)> done)
      : timer_(io),
        pid_(pid),
        termAt_(std::chrono::steady_clock::now() + grace),
        killAt_(termAt_ + grace),
        done_(std::move(done)) {}

  void poll() {
    int status = 0;
    // WNOHANG keeps the io_context thread from blocking; 0 means the child still runs.
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    // ECHILD means the pid is no longer a waitable child of this process, so done_ gets status 0,
    // which describeStatus reports as exit code 0.
    if (got == pid_ || (got < 0 && errno == ECHILD)) {
      if (done_) done_(got == pid_ ? status : 0);
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Each signal is sent at most once, and the else-if means SIGKILL is never sent in the same
    // poll that sent SIGTERM.
    if (!termed_ && now >= termAt_) {
      termed_ = true;
      ::kill(pid_, SIGTERM);
    } else if (!killed_ && now >= killAt_) {
      killed_ = true;
      LOG(WARNING) << "desktop agent " << pid_ << " ignored SIGTERM; killing it";
      ::kill(pid_, SIGKILL);
    }
    timer_.expires_after(kReapPoll);
    // The error code is ignored because this timer is never cancelled; the captured self keeps the
    // object alive between polls.
    timer_.async_wait([self = shared_from_this()](std::error_code) { self->poll(); });
  }

  asio::steady_timer timer_;
  pid_t pid_;
  std::chrono::steady_clock::time_point termAt_, killAt_;
  bool termed_ = false, killed_ = false;
  std::function<void(int)> done_;
};

// Written as x <= width - rect.width, so no sum is formed. Example: in a 1920-wide buffer a
// 40-wide rectangle at x 1880 passes (1880 <= 1880), at x 1881 it is refused; zero sizes and
// negative origins are refused too.
bool validRect(const proto::Rect& rect, int width, int height) {
  return rect.width() > 0 && rect.height() > 0 && rect.x() >= 0 && rect.y() >= 0 && rect.x() <= width - rect.width() &&
         rect.y() <= height - rect.height();
}

}  // namespace

bool waylandSession(const std::map<std::string, std::string>& overrides) {
  // Judged on the same merged environment the agent would be given, so an override of
  // XDG_SESSION_TYPE or WAYLAND_DISPLAY counts.
  auto env = environmentWith(overrides);
  auto type = env.find("XDG_SESSION_TYPE");
  auto display = env.find("WAYLAND_DISPLAY");
  return desktop::isWaylandSession(type == env.end() ? nullptr : type->second.c_str(),
                                   display == env.end() ? nullptr : display->second.c_str());
}

std::filesystem::path findAgentExecutable() {
  std::filesystem::path dir;
  if (!base::executableDirectory(&dir)) return {};
  // The running executable's folder is tried before its parent; the first candidate this process
  // may execute wins.
  for (const auto& candidate : {dir / kAgentExecutableName, dir.parent_path() / kAgentExecutableName}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

DesktopAgentLink::DesktopAgentLink(asio::io_context& io, Options options, Listener* listener)
    : io_(io), options_(std::move(options)), listener_(listener) {}

// Cleared before stop() so onChannelMessage, holding its own copy of alive_, stops after a
// listener call that destroyed the link; Reaper callbacks find their weak pointer expired once the
// link is gone.
DesktopAgentLink::~DesktopAgentLink() {
  *alive_ = false;
  stop();
}

std::unique_ptr<DesktopAgentLink> DesktopAgentLink::start(asio::io_context& io, Options options, Listener* listener,
                                                          std::string* error) {
  // Checked first, so on a Wayland session nothing is searched for or spawned.
  if (waylandSession(options.env)) {
    *error = "wayland";
    LOG(WARNING) << "desktop agent not started: this is a Wayland session";
    return nullptr;
  }
  if (options.agent_executable.empty()) options.agent_executable = findAgentExecutable();
  if (options.agent_executable.empty()) {
    *error = std::string("no ") + kAgentExecutableName + " beside the host service";
    LOG(ERROR) << "desktop agent not started: " << *error;
    return nullptr;
  }
  std::unique_ptr<DesktopAgentLink> link(new DesktopAgentLink(io, std::move(options), listener));
  // Set before spawn() so a later channel close is handled as a process that ended and may be
  // restarted. If spawn() fails the unique_ptr destroys the link; pid_ is still -1, so its stop()
  // starts no Reaper.
  link->hasProcess_ = true;
  if (!link->spawn(error)) {
    LOG(ERROR) << "desktop agent not started: " << *error;
    return nullptr;
  }
  return link;
}

std::unique_ptr<DesktopAgentLink> DesktopAgentLink::attach(asio::io_context& io, platform::ScopedFd socket,
                                                           Listener* listener) {
  // With Options{} hasProcess_ stays false and pid_ -1, so a closed socket ends the link at once
  // through onAgentGone.
  std::unique_ptr<DesktopAgentLink> link(new DesktopAgentLink(io, Options{}, listener));
  link->channel_ = std::make_unique<desktop::AgentChannel>(io, std::move(socket), link.get());
  link->channel_->start();
  return link;
}

bool DesktopAgentLink::spawn(std::string* error) {
  int pair[2];
  // SOCK_CLOEXEC keeps both ends out of any other child the service starts.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *error = std::string("socketpair failed: ") + std::strerror(errno);
    return false;
  }
  platform::ScopedFd ours(pair[0]);
  // Above the agent's number, so the child's dup2 onto it really copies
  // (and so clears close-on-exec).
  platform::ScopedFd theirs(::fcntl(pair[1], F_DUPFD_CLOEXEC, kAgentFd + 1));
  ::close(pair[1]);
  // pair[1] is already closed; only the duplicate reaches the child, and the parent's copy closes
  // when theirs leaves scope at the end of spawn().
  if (!theirs.valid()) {
    *error = std::string("fcntl failed: ") + std::strerror(errno);
    return false;
  }

  auto env = environmentWith(options_.env);
  // Names the descriptor number to the agent, overriding any value from Options::env.
  env[desktop::kAgentFdVariable] = std::to_string(kAgentFd);
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // envp points into envText, which must stay alive until posix_spawn returns.
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string program = options_.agent_executable.string();
  std::string role = kAgentRoleArgument;
  // argv holds the program path and the role argument, pointing into strings that live until
  // spawn() returns.
  char* argv[] = {program.data(), role.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child theirs is copied onto kAgentFd; the copy lacks close-on-exec, so only it survives
  // the exec.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kAgentFd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The agent starts with plain signal handling, whatever the service set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&defaults, signal);
  // An empty mask unblocks every signal in the agent; the four listed signals get their default
  // action.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno, hence strerror(result).
  if (result != 0) {
    *error = "cannot start " + program + ": " + std::strerror(result);
    return false;
  }
  pid_ = pid;
  LOG(INFO) << "desktop agent started: pid " << pid_;
  // A fresh agent numbers its buffers anew, so the old id and mapping are dropped before the new
  // channel can deliver anything.
  bufferId_ = 0;
  buffer_.reset();
  channel_ = std::make_unique<desktop::AgentChannel>(io_, std::move(ours), this);
  channel_->start();
  return true;
}

void DesktopAgentLink::send(const proto::internal::ServiceToDesktop& message) {
  // Dropped, not queued, while stopped or while the channel is closed, which includes the gap
  // between a crash and its restart.
  if (stopped_ || !channel_ || channel_->closed()) return;
  channel_->send(message);
}

void DesktopAgentLink::stop() {
  // Idempotent: the destructor calls it again after an explicit stop().
  if (stopped_) return;
  stopped_ = true;
  if (channel_) channel_->close();
  buffer_.reset();
  if (pid_ > 0) {
    // pid_ becomes -1 before the Reaper starts, so pid() reports no agent and no second path reaps
    // the same child; this Reaper only logs how the process ended.
    pid_t pid = std::exchange(pid_, -1);
    Reaper::start(io_, pid, options_.stop_grace,
                  [pid](int status) { LOG(INFO) << "desktop agent " << pid << " ended: " << describeStatus(status); });
  }
}

void DesktopAgentLink::onChannelClosed(const std::string& why) {
  // The mapping is dropped in every case, since no frame can be announced over a closed channel.
  buffer_.reset();
  // After stop() the Reaper already owns the process, so nothing more happens here.
  if (stopped_) return;
  if (!hasProcess_) {
    stopped_ = true;
    listener_->onAgentGone("the desktop agent closed its socket: " + why);
    return;
  }
  // pid_ stays -1 until a restart succeeds, and send() drops messages meanwhile because the
  // channel is closed.
  pid_t pid = std::exchange(pid_, -1);
  LOG(WARNING) << "desktop agent " << pid << " left: " << why;
  // The process is gone or going; once it has ended, start the next one or
  // give up.
  Reaper::start(io_, pid, options_.stop_grace, [this, alive = std::weak_ptr<bool>(alive_), pid, why](int status) {
    // The weak pointer is checked before |this| is touched; a stop() in the meantime also cancels
    // the restart.
    if (alive.expired() || stopped_) return;
    onAgentEnded("pid " + std::to_string(pid) + " ended with " + describeStatus(status) + " (" + why + ")");
  });
}

void DesktopAgentLink::onAgentEnded(const std::string& why) {
  // Example: the first end gives crashes_ 1 and a restart; the next gives 2 and onAgentGone. The
  // count is never reset, so it covers the link's whole life.
  ++crashes_;
  if (crashes_ > 1) {
    stopped_ = true;
    LOG(ERROR) << "desktop agent ended a second time, not started again: " << why;
    listener_->onAgentGone("the desktop agent ended twice: " + why);
    return;
  }
  LOG(WARNING) << "desktop agent ended by itself, starting it again: " << why;
  std::string error;
  // A failed restart is final too, with no further attempt.
  if (!spawn(&error)) {
    stopped_ = true;
    listener_->onAgentGone("the desktop agent could not be started again: " + error);
    return;
  }
  // Called once spawn() has the new channel running, so the listener can send its settings to the
  // new agent at once.
  listener_->onAgentRestarted();
}

void DesktopAgentLink::onChannelMessage(std::string payload, platform::ScopedFd fd) {
  proto::internal::DesktopToService message;
  // An unreadable message is dropped; a descriptor that came with it closes when fd leaves scope.
  if (!message.ParseFromString(payload)) {
    LOG(WARNING) << "desktop agent: an unreadable message of " << payload.size() << " bytes dropped";
    return;
  }
  // The buffer is handled before any frame in the same message, so such a frame is read from the
  // new buffer.
  if (message.has_shared_buffer()) {
    onSharedBuffer(message.shared_buffer(), std::move(fd));
  } else if (fd.valid()) {
    LOG(WARNING) << "desktop agent: a descriptor without a shared buffer closed unused";
  }
  // A local copy of alive_: if a listener call destroys the link the flag turns false while this
  // copy keeps it readable, so each later step checks it (and stopped_) before touching members.
  std::shared_ptr<bool> alive = alive_;
  if (message.has_screen_list()) {
    // Too many screens drops only the list; the rest of the message is still handled.
    if (message.screen_list().screens_size() > 64) {
      LOG(WARNING) << "desktop agent: a list of " << message.screen_list().screens_size() << " screens dropped";
    } else {
      listener_->onAgentScreenList(message.screen_list());
      if (!*alive || stopped_) return;
    }
  }
  if (message.has_screen_captured()) {
    onScreenCaptured(message.screen_captured());
    if (!*alive || stopped_) return;
  }
  if (message.has_clipboard_event()) {
    if (message.clipboard_event().data().size() > desktop::X11Clipboard::kMaxText) {
      LOG(WARNING) << "desktop agent: a clipboard text of " << message.clipboard_event().data().size()
                   << " bytes dropped";
    } else {
      listener_->onAgentClipboard(message.clipboard_event());
      if (!*alive || stopped_) return;
    }
  }
  // These kinds are logged on every occurrence, not once.
  if (message.has_audio_packet() || message.has_clipboard_file_event() || message.has_current_path_request() ||
      message.has_other_command()) {
    LOG(WARNING) << "desktop agent: a message of a kind this service does not take dropped";
  }
}

void DesktopAgentLink::onSharedBuffer(const proto::internal::SharedBuffer& buffer, platform::ScopedFd fd) {
  // A release clears the mapping only when it names the current buffer; a release of an older id
  // is ignored.
  if (buffer.type() == proto::internal::SharedBuffer::RELEASE) {
    if (buffer.shared_buffer_id() == bufferId_) buffer_.reset();
    return;
  }
  // The agent has moved on to the new buffer whatever happens here: frames
  // until the next good one are dropped, never read from the old one.
  bufferId_ = buffer.shared_buffer_id();
  buffer_.reset();
  if (!fd.valid()) {
    LOG(WARNING) << "desktop agent: shared buffer " << buffer.shared_buffer_id() << " came without a descriptor";
    return;
  }
  std::string error;
  // The descriptor's ownership passes to MappedFrame::map; a refused buffer leaves buffer_ empty,
  // so frames are dropped until a good one arrives.
  buffer_ = desktop::MappedFrame::map(fd.release(), &error);
  if (!buffer_) LOG(WARNING) << "desktop agent: shared buffer " << buffer.shared_buffer_id() << " refused: " << error;
}

void DesktopAgentLink::onScreenCaptured(const proto::internal::ScreenCaptured& received) {
  // captured points at the received message or, when its cursor fails the checks, at a copy
  // without the cursor, so no listener sees an unchecked cursor.
  const proto::internal::ScreenCaptured* captured = &received;
  proto::internal::ScreenCaptured withoutCursor;
  bool cursorValid = false;
  if (received.has_mouse_cursor()) {
    const proto::internal::MouseCursor& cursor = received.mouse_cursor();
    const int w = cursor.width(), h = cursor.height();
    // The image must be 4 bytes per pixel with the hotspot inside it. Example: 32x32 needs exactly
    // 4096 bytes and a hotspot of 0..31 on each axis.
    cursorValid = w > 0 && h > 0 && w <= kMaxCursorSide && h <= kMaxCursorSide && cursor.hotspot_x() >= 0 &&
                  cursor.hotspot_y() >= 0 && cursor.hotspot_x() < w && cursor.hotspot_y() < h &&
                  cursor.data().size() == static_cast<size_t>(w) * h * 4;
    if (!cursorValid) {
      LOG(WARNING) << "desktop agent: a cursor image of " << w << "x" << h << " with " << cursor.data().size()
                   << " bytes dropped";
      withoutCursor = received;
      withoutCursor.clear_mouse_cursor();
      captured = &withoutCursor;
    }
  }
  // Without a frame only a valid cursor is passed on; an invalid one was already logged above.
  if (!captured->has_desktop_frame()) {
    if (cursorValid) listener_->onAgentCursor(received.mouse_cursor());
    return;
  }
  const proto::internal::DesktopFrame& desktopFrame = captured->desktop_frame();
  // No mapped buffer, for instance after a refused or released one, means the frame cannot be
  // read.
  if (!buffer_) {
    LOG(WARNING) << "desktop agent: a frame without a shared buffer dropped";
    return;
  }
  const video::FrameView whole = buffer_->view();
  if (!whole.valid()) {
    LOG(WARNING) << "desktop agent: the shared buffer's header does not fit it; frame dropped";
    return;
  }
  proto::Rect source;
  source.set_x(desktopFrame.top_left_x());
  source.set_y(desktopFrame.top_left_y());
  source.set_width(desktopFrame.width());
  source.set_height(desktopFrame.height());
  // The source is checked against the whole buffer picture, each changed rectangle below against
  // the source's own size, because rectangles are relative to the source.
  if (!validRect(source, whole.width, whole.height)) {
    LOG(WARNING) << "desktop agent: a frame's area " << source.width() << "x" << source.height() << "+" << source.x()
                 << "+" << source.y() << " outside its " << whole.width << "x" << whole.height << " buffer dropped";
    return;
  }
  // The count is checked before reserve, so the reservation is bounded by kMaxRects.
  if (static_cast<size_t>(desktopFrame.rects_size()) > kMaxRects) {
    LOG(WARNING) << "desktop agent: a frame with " << desktopFrame.rects_size() << " rectangles dropped";
    return;
  }
  std::vector<video::Rect> changed;
  changed.reserve(desktopFrame.rects_size());
  for (const proto::Rect& rect : desktopFrame.rects()) {
    if (!validRect(rect, source.width(), source.height())) {
      LOG(WARNING) << "desktop agent: a frame with a changed area outside it dropped";
      return;
    }
    changed.push_back({rect.x(), rect.y(), rect.width(), rect.height()});
  }
  // The view starts at the source's top-left pixel and keeps the buffer's stride, so its rows step
  // through the full buffer width.
  video::FrameView frame{whole.pixel(source.x(), source.y()), source.width(), source.height(), whole.stride};
  listener_->onAgentFrame(frame, changed, *captured);
}

}  // namespace hostsvc
