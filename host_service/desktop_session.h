// The desktop of one admitted controller's session: starts the desktop agent
// (host_service/desktop_agent_link.h) in the user's X session, encodes the
// frames it captures with VP8 or VP9 and sends them to the controller, and
// hands the controller's input to the agent while input is allowed.
//
// Controller -> host: desktop payloads (peer/session_payload.h) holding a
// proto::ClientToHost, at most kMaxClientMessage bytes, checked by
// readClientMessage() before anything acts on them:
//   mouse_event, key_event, clipboard_event   to the agent, only while input
//                                             is allowed (see below)
//   desktop_config / video_encode_config      codec (VP8 unless VP9 is
//                                             asked) and frame rate (1..60,
//                                             30 unless asked; update_interval
//                                             in ms gives 1000/interval)
//   desktop_extension "select_screen"         data = proto::Screen: the agent
//                                             shows that screen (0 = all)
//   other_command {"keyFrame":true}           the next packet is a key frame
//                                             (a viewer that lost its picture)
//   test_delay {time}                         echoed at once as the host's
//                                             test_delay (a latency probe;
//                                             time at most 64 bytes)
// Anything else is dropped with one log line per kind.
//
// Host -> controller (proto::HostToClient in desktop payloads):
//   desktop_config_request                    once at the start: the codecs
//                                             offered (VP8|VP9 bits) and the
//                                             extensions taken ("select_screen")
//   desktop_extension "screen_list"           data = proto::ScreenList, each
//                                             time the agent reports one
//   video_packet                              encoding, video_packet_format
//                                             {rect: the shown screen's area in
//                                             the desktop, size: the picture's
//                                             size}, rects (the areas the packet
//                                             updates), data
//   cursor_shape                              when the pointer's shape changes
//   clipboard_event                           text the local user copied
//   other_command {"agent":"restarted"}       the agent crashed and runs again;
//                                             a key frame follows
//   test_delay                                the controller's probe, as it came
//
// Pace: the service asks the agent for each frame (NextScreenCapture) after
// the previous one is encoded and sent, 1000/fps ms after the previous
// capture. While the controller's link still holds more than a frame or two
// of unsent bytes the next ask waits until it drains: frames are skipped,
// never queued, so a slow controller sees a later picture instead of an ever
// older one. A still desktop sends nothing.
//
// Input is allowed once the session is admitted and while no consent request
// waits anywhere on this PC (the SessionManager tells every session with
// setInputAllowed()): a controller already in cannot click the approval box
// of another. The agent gets Control DISABLE (which releases held keys) and
// ENABLE at each change too. The session's end stops the agent.
//
// Thread: the service's I/O thread; every call and every Controller call on
// it. Owner: the PeerSession it belongs to. The Controller is borrowed and
// outlives the session.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_service/desktop_agent_link.h"
#include "proto/desktop.pb.h"
#include "video/vpx_encoder.h"

namespace hostsvc {

// Where the service finds the agent and what it gives it.
struct DesktopOptions {
  // False: controllers' sessions carry no desktop (the in-process tests that
  // are about consent only).
  bool enabled = true;
  // The companion executable that runs the agent role; empty: the one
  // findAgentExecutable() finds.
  std::filesystem::path agentExecutable;
  // Variables the agent gets on top of the service's own (a test's DISPLAY);
  // they also count before the service's own when deciding whether there is
  // an X desktop at all.
  std::map<std::string, std::string> environment;
};

enum class DesktopAvailability {
  kAvailable,
  kWayland,    // an X client can neither see nor drive this session
  kNoDisplay,  // no DISPLAY: the service runs outside a graphical session
};
DesktopAvailability desktopAvailability(const DesktopOptions& options);

// Limits on what a controller sends.
inline constexpr std::size_t kMaxClientMessage = 2u << 20;
inline constexpr std::size_t kMaxClipboardBytes = 1u << 20;
inline constexpr std::size_t kMaxCommandJson = 4096;
inline constexpr std::size_t kMaxTestDelayBytes = 64;
inline constexpr int kMaxPointerCoordinate = 65535;

// A controller's message as the service takes it: parsed from at most
// kMaxClientMessage bytes, and every part the service acts on checked
// (clipboard at most kMaxClipboardBytes of text, a plausible keysym, pointer
// coordinates in range, a readable Screen for "select_screen", a latency
// probe of at most kMaxTestDelayBytes). Parts that
// fail are cleared, each with a reason in |*dropped|; nullopt when the
// message does not parse at all (|*dropped| says why).
std::optional<proto::ClientToHost> readClientMessage(std::string_view body, std::vector<std::string>* dropped);

// What the session needs of an agent: DesktopAgentLink in the service, a fake
// in tests.
class DesktopAgentPort {
 public:
  virtual ~DesktopAgentPort() = default;
  virtual void send(const proto::internal::ServiceToDesktop& message) = 0;
  virtual void stop() = 0;
};

class DesktopSession : public DesktopAgentLink::Listener {
 public:
  class Controller {
   public:
    virtual ~Controller() = default;
    // Sends one channel payload; false when the channel cannot take it.
    virtual bool sendToController(const std::string& payload) = 0;
    // Bytes queued for the controller and not yet written.
    virtual std::size_t controllerBacklog() const = 0;
    // The desktop cannot go on (its agent is gone for good, the channel
    // failed): the session should end with |reason| ("desktopAgent",
    // "desktopFailed"). Called from a task of
    // its own, never from inside a call into the session.
    virtual void onDesktopEnded(const std::string& reason) = 0;
  };
  using AgentStarter =
      std::function<std::unique_ptr<DesktopAgentPort>(DesktopAgentLink::Listener* listener, std::string* error)>;

  // Starts real agents: the companion of |options| in its agent role.
  static AgentStarter realAgents(asio::io_context& io, const DesktopOptions& options);

  static constexpr int kDefaultFps = 30;
  static constexpr int kMaxFps = 60;
  // The backlog above which the next frame waits: two packets' worth of the
  // last packet's size, within these bounds.
  static constexpr std::size_t kMinBacklog = 64u << 10;
  static constexpr std::size_t kMaxBacklog = 1u << 20;
  static constexpr std::chrono::milliseconds kBacklogPoll{10};

  DesktopSession(asio::io_context& io, uint32_t id, Controller* controller, AgentStarter starter, bool inputAllowed);
  ~DesktopSession() override;
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Starts the agent and tells the controller what the host offers. False
  // (|*error| says why) when the agent cannot start.
  bool start(std::string* error);
  // The body of a desktop payload from the controller.
  void onControllerMessage(std::string_view body);
  void setInputAllowed(bool allowed);
  bool inputAllowed() const { return inputAllowed_; }

  // What the session did, for tests and the log.
  struct Counters {
    uint64_t videoPackets = 0;
    uint64_t keyFrames = 0;
    uint64_t inputForwarded = 0;
    uint64_t inputDropped = 0;  // not allowed at the time
    uint64_t backlogWaits = 0;  // frames held back for a full link
  };
  const Counters& counters() const { return counters_; }
  video::VpxEncoder::Codec codec() const { return codec_; }
  int fps() const { return fps_; }

 private:
  // DesktopAgentLink::Listener
  void onAgentScreenList(const proto::ScreenList& list) override;
  void onAgentFrame(const video::FrameView& frame, const std::vector<video::Rect>& changed,
                    const proto::internal::ScreenCaptured& captured) override;
  void onAgentCursor(const proto::internal::MouseCursor& cursor) override;
  void onAgentClipboard(const proto::ClipboardEvent& event) override;
  void onAgentRestarted() override;
  void onAgentGone(const std::string& why) override;

  void handleInput(const proto::ClientToHost& message);
  void applyConfig(std::optional<video::VpxEncoder::Codec> codec, int fps, int kbps);
  void selectScreen(const proto::Screen& screen);
  void onOtherCommand(const std::string& json);
  void sendControl(bool enable);
  void sendConfigure();

  bool encodeAndSend(const video::FrameView& frame, const std::vector<video::Rect>& changed);
  void retainFrame(const video::FrameView& frame);
  void armFlush();
  void flushRetained();
  void requestNextCapture();
  void armPoll(std::chrono::milliseconds after);
  std::size_t backlogLimit() const;
  bool send(const proto::HostToClient& message);
  void sendToAgent(const proto::internal::ServiceToDesktop& message);
  // Ends the session from a task of its own: the controller is told |code|
  // ("desktopAgent", "desktopFailed"), the log |why|.
  void fail(const std::string& code, const std::string& why);
  // One log line per kind of dropped message.
  void logDropOnce(const std::string& what);

  asio::io_context& io_;
  const uint32_t id_;
  Controller* controller_;
  AgentStarter starter_;
  std::unique_ptr<DesktopAgentPort> agent_;
  bool inputAllowed_;
  bool ending_ = false;
  bool loggedGatedDrop_ = false;  // once per time input is off

  video::VpxEncoder::Codec codec_ = video::VpxEncoder::Codec::kVp8;
  int fps_ = kDefaultFps;
  int targetKbps_ = 0;
  std::unique_ptr<video::VpxEncoder> encoder_;
  bool keyFrameWanted_ = false;
  std::size_t lastPacketBytes_ = 0;
  proto::VideoPacketFormat format_;
  std::string lastCursor_;                 // the shape last sent, serialized
  std::optional<int64_t> selectedScreen_;  // as the controller asked; a restarted agent is told again

  // Pace: one capture asked of the agent at a time.
  bool captureAsked_ = false;
  bool pollArmed_ = false;
  std::chrono::steady_clock::time_point lastFrameAt_{};
  asio::steady_timer pollTimer_;
  // The picture of a frame whose areas the rate control left for later, and
  // the timer that sends them when no new frame comes first.
  std::vector<uint8_t> retained_;
  video::FrameView retainedView_;
  asio::steady_timer flushTimer_;

  Counters counters_;
  std::map<std::string, bool> loggedDrops_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace hostsvc
