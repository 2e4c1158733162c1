// The service's side of one desktop agent: starts it (a socket pair and the
// companion executable in its desktop-agent role, the agent's end inherited
// as descriptor 3 named by ZR_DESKTOP_AGENT_FD), sends ServiceToDesktop,
// receives DesktopToService with the shared frame buffer's descriptor, and
// restarts an agent that ended by itself once.
//
// The agent is treated as hostile: every message is size-capped (16 MiB)
// and checked before a listener sees it: the buffer must be a sealed memfd
// that fits its header (MappedFrame), the shown source must lie inside the
// buffer's picture, every changed rectangle inside the source, a cursor
// image must have the bytes its size needs. What fails is dropped with one
// log line.
//
// Pacing: each ScreenCaptured the agent sends gives one onAgentFrame call,
// even when only the cursor changed (|changed| then empty; the new shape is
// in |captured|, checked); the agent captures again only after the next
// NextScreenCapture, so the session answers every onAgentFrame with one.
// onAgentCursor is for a shape that comes without a frame.
// After onAgentRestarted the new agent knows nothing: the session selects
// its source again and asks for a capture.
//
// Thread: the service's I/O thread (the io_context given to start()); every
// call and callback on it. Owner: the DesktopSession; the listener outlives
// the link. The link may be destroyed from inside a listener call.
#pragma once

#include <sys/types.h>

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/agent_channel.h"
#include "platform/scoped_fd.h"
#include "proto/desktop_internal.pb.h"
#include "video/video_frame.h"

namespace desktop {
class MappedFrame;
}

namespace hostsvc {

// Whether the agent would run in a Wayland session (XDG_SESSION_TYPE
// "wayland" or WAYLAND_DISPLAY set), judged on the service's environment
// with |overrides| on top: there the agent can neither see the screen nor
// inject input, and is not started.
bool waylandSession(const std::map<std::string, std::string>& overrides = {});

// The companion executable that runs the agent: "ZentriRemoteLite" beside
// the running service or in its parent folder (the program folder, when the
// service lives in its "host" subfolder). Empty when there is none.
std::filesystem::path findAgentExecutable();

class DesktopAgentLink : public desktop::AgentChannel::Delegate {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void onAgentScreenList(const proto::ScreenList& list) = 0;
    // |frame| is the shown source (the captured.desktop_frame's area of the
    // buffer), valid during the call; |changed| is relative to it.
    virtual void onAgentFrame(const video::FrameView& frame, const std::vector<video::Rect>& changed,
                              const proto::internal::ScreenCaptured& captured) = 0;
    // A cursor shape that came without a frame.
    virtual void onAgentCursor(const proto::internal::MouseCursor& cursor) = 0;
    virtual void onAgentClipboard(const proto::ClipboardEvent& event) = 0;
    // The agent ended by itself once and a new one runs.
    virtual void onAgentRestarted() = 0;
    // For good: ended a second time, or could not be started again.
    virtual void onAgentGone(const std::string& why) = 0;
  };

  struct Options {
    std::filesystem::path agent_executable;  // empty: findAgentExecutable()
    // Added to (or replacing in) the service's environment for the agent.
    std::map<std::string, std::string> env;
    // How long a closed agent may take to end before SIGTERM, and then
    // before SIGKILL.
    std::chrono::milliseconds stop_grace{1000};
  };

  // Rectangles per frame beyond which a frame is refused.
  static constexpr size_t kMaxRects = 1024;
  // The largest cursor image accepted, per side.
  static constexpr int kMaxCursorSide = 256;

  // Starts the agent. Null, with |*error| saying why, when the session is a
  // Wayland one (|*error| "wayland"; nothing is started) or the executable
  // cannot be started.
  static std::unique_ptr<DesktopAgentLink> start(asio::io_context& io, Options options, Listener* listener,
                                                 std::string* error);
  // A link over an agent end the caller provides (tests, a fake agent): no
  // process, so the socket closing is onAgentGone at once.
  static std::unique_ptr<DesktopAgentLink> attach(asio::io_context& io, platform::ScopedFd socket, Listener* listener);
  ~DesktopAgentLink() override;
  DesktopAgentLink(const DesktopAgentLink&) = delete;
  DesktopAgentLink& operator=(const DesktopAgentLink&) = delete;

  // Dropped while no agent runs (between a crash and its restart, after
  // stop()).
  void send(const proto::internal::ServiceToDesktop& message);
  // Closes the socket (the agent ends on that) and reaps the process in the
  // background: SIGTERM after stop_grace, SIGKILL after another. No listener
  // call follows.
  void stop();

  // The running agent's process id; -1 when none runs.
  pid_t pid() const { return pid_; }

 private:
  DesktopAgentLink(asio::io_context& io, Options options, Listener* listener);
  bool spawn(std::string* error);

  // desktop::AgentChannel::Delegate
  void onChannelMessage(std::string payload, platform::ScopedFd fd) override;
  void onChannelClosed(const std::string& why) override;

  void onAgentEnded(const std::string& why);
  void onSharedBuffer(const proto::internal::SharedBuffer& buffer, platform::ScopedFd fd);
  void onScreenCaptured(const proto::internal::ScreenCaptured& captured);

  asio::io_context& io_;
  Options options_;
  Listener* listener_;
  std::unique_ptr<desktop::AgentChannel> channel_;
  pid_t pid_ = -1;
  int crashes_ = 0;
  bool stopped_ = false;
  bool hasProcess_ = false;  // false for attach()
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  int bufferId_ = 0;
  std::unique_ptr<desktop::MappedFrame> buffer_;
};

}  // namespace hostsvc
