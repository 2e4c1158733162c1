// The desktop agent: the process the host service starts in the user's X
// session (the companion in its desktop-agent role, through
// desktopAgentMain). It captures the screen into a shared buffer, injects the
// controller's input, and carries the clipboard, speaking with the service
// over the inherited socket (AgentChannel): ServiceToDesktop in,
// DesktopToService out.
//
// Capture is paced by the service: each NextScreenCapture allows one frame,
// taken once its interval has passed and something was drawn (DAMAGE), the
// cursor changed, or a periodic check is due; a capture that finds nothing
// new sends nothing and the agent sleeps until the next damage. So an idle
// desktop costs no CPU and a slow service is never flooded.
//
// Thread: the thread that calls run() (the companion's main thread); the
// agent's io_context runs there and every part is used only there. Owner:
// desktopAgentMain (a test), for the duration of run().
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agent_channel.h"
#include "desktop/monitor_layout.h"
#include "platform/scoped_fd.h"
#include "proto/desktop_internal.pb.h"
#include "video/video_frame.h"

namespace desktop {

class CursorMonitor;
class InputInjector;
class ScreenCapturer;
class X11Clipboard;
class X11Display;

// The environment variable that carries the number of the agent's end of the
// service's socket.
inline constexpr char kAgentFdVariable[] = "ZR_DESKTOP_AGENT_FD";

// Whether a session with these variables is a Wayland one, where an X
// client can neither see the screen nor inject input: XDG_SESSION_TYPE
// "wayland" or a WAYLAND_DISPLAY set.
bool isWaylandSession(const char* xdgSessionType, const char* waylandDisplay);

// Reads |value| (the variable's text) as an inherited AF_UNIX stream socket.
// The descriptor, or nullopt with |*error| saying why.
std::optional<int> parseAgentFd(const char* value, std::string* error);

class DesktopAgent : public AgentChannel::Delegate {
 public:
  // Periodic capture of a still screen: damage a server missed shows up
  // within this time once the service asks for frames.
  static constexpr std::chrono::milliseconds kPeriodicCheck{3000};
  // The longest pause between captures the service may ask for.
  static constexpr std::chrono::milliseconds kMaxInterval{10000};

  // |socket| is the agent's end; |display| the connected X display.
  DesktopAgent(platform::ScopedFd socket, std::unique_ptr<X11Display> display);
  ~DesktopAgent() override;
  DesktopAgent(const DesktopAgent&) = delete;
  DesktopAgent& operator=(const DesktopAgent&) = delete;

  // Runs until the service closes the socket, SIGTERM, or the X server goes
  // away. Returns the reason (logged by the caller). False when a part could
  // not be made.
  bool run(std::string* why);

 private:
  // AgentChannel::Delegate
  void onChannelMessage(std::string payload, platform::ScopedFd fd) override;
  void onChannelClosed(const std::string& why) override;

  bool createParts(std::string* why);
  void finish(const std::string& why);
  void waitForX();
  // Handles what the X connection has queued; every step that talks to the
  // server may leave events queued inside xcb without the socket becoming
  // readable again, so this follows each of them.
  void pumpX();

  void handle(const proto::internal::ServiceToDesktop& message);
  void onMouse(const proto::MouseEvent& event);
  void onKey(const proto::KeyEvent& event);
  void onClipboard(const proto::ClipboardEvent& event);
  void onControl(const proto::internal::Control& control);
  void onConfigure(const proto::internal::Configure& configure);
  void onSelectSource(int64_t id);
  void onNextCapture(uint32_t intervalMs);

  void refreshMonitors(bool sendAlways);
  void sendScreenList();
  // Captures when one is asked for, due and worth it; else arms the timer or
  // waits for damage.
  void maybeCapture();
  void capture();
  bool rootSize(int* width, int* height);

  asio::io_context io_;
  std::unique_ptr<X11Display> display_;
  AgentChannel channel_;
  asio::posix::stream_descriptor xWatch_;
  asio::steady_timer timer_;
  asio::signal_set signals_;

  std::unique_ptr<ScreenCapturer> capturer_;
  std::unique_ptr<CursorMonitor> cursor_;
  std::unique_ptr<InputInjector> input_;
  std::unique_ptr<X11Clipboard> clipboard_;
  int randrHandlerId_ = 0;

  std::vector<Monitor> monitors_;
  int64_t selectedId_ = kAllScreensId;
  video::Rect source_;
  bool monitorsChanged_ = false;

  // The service's pacing.
  bool captureAsked_ = false;
  std::chrono::milliseconds interval_{0};
  std::chrono::steady_clock::time_point lastCapture_{};
  // Until the first frame of a source is sent, it is sent whole.
  bool wholeSourcePending_ = true;
  bool timerArmed_ = false;

  int bufferId_ = 0;
  bool bufferAnnounced_ = false;

  bool inputEnabled_ = true;
  bool inputBlocked_ = false;
  bool clipboardEnabled_ = true;
  bool cursorEnabled_ = true;

  bool finished_ = false;
  std::string finishReason_;
};

}  // namespace desktop
