/*
 * Bridges one controller connection to one desktop agent: controller messages are read and trimmed
 * by readClientMessage, then turned into agent commands for input, screen choice and codec and
 * rate settings, while agent frames are encoded with a VpxEncoder and sent back as HostToClient
 * packets. Capturing is paced by requestNextCapture, which keeps one capture request outstanding,
 * spaces requests to the frame rate and holds them back while the controller's backlog exceeds
 * backlogLimit(). When the encoder still holds changes after a frame, the frame is copied and
 * re-encoded by a flush timer until none remain. Every failure path goes through fail(), which
 * stops the timers and reports onDesktopEnded from a posted task; alive_ guards each timer and
 * posted callback against a destroyed session.
 */
#include "host_service/desktop_session.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/json.h"
#include "base/logging.h"
#include "peer/key_code.h"
#include "peer/secure_channel.h"
#include "peer/session_payload.h"
#include "proto/desktop_extensions.pb.h"

namespace hostsvc {

using video::VpxEncoder;

namespace {

constexpr char kSelectScreen[] = "select_screen";
constexpr char kScreenList[] = "screen_list";

class LinkPort : public DesktopAgentPort {
 public:
  // Owns the link, so destroying the port destroys the link.
  explicit LinkPort(std::unique_ptr<DesktopAgentLink> link) : link_(std::move(link)) {}
  void send(const proto::internal::ServiceToDesktop& message) override { link_->send(message); }
  void stop() override { link_->stop(); }

 private:
  std::unique_ptr<DesktopAgentLink> link_;
};

// Options::environment wins over the service's own environment; a name found in neither gives an
// empty string.
std::string lookup(const DesktopOptions& options, const char* name) {
  auto it = options.environment.find(name);
  if (it != options.environment.end()) return it->second;
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An empty MIME type counts as text; otherwise it must start with "text/", as
// "text/plain;charset=utf-8" does.
bool isText(const std::string& mimeType) { return mimeType.empty() || mimeType.rfind("text/", 0) == 0; }

const char* codecName(VpxEncoder::Codec codec) { return codec == VpxEncoder::Codec::kVp9 ? "VP9" : "VP8"; }

proto::VideoEncoding encodingOf(VpxEncoder::Codec codec) {
  return codec == VpxEncoder::Codec::kVp9 ? proto::VIDEO_ENCODING_VP9 : proto::VIDEO_ENCODING_VP8;
}

// VP9 only when asked for; VP8 for VP8, "default" and anything unknown.
std::optional<VpxEncoder::Codec> codecOf(proto::VideoEncoding encoding) {
  switch (encoding) {
    case proto::VIDEO_ENCODING_VP9:
      return VpxEncoder::Codec::kVp9;
    case proto::VIDEO_ENCODING_VP8:
    case proto::VIDEO_ENCODING_DEFAULT:
      return VpxEncoder::Codec::kVp8;
    // Any other value gives no codec, which applyConfig treats as keeping the current one.
    default:
      return std::nullopt;
  }
}

}  // namespace

DesktopAvailability desktopAvailability(const DesktopOptions& options) {
  // Wayland is checked before DISPLAY, so a Wayland session with DISPLAY set is still kWayland.
  if (waylandSession(options.environment)) return DesktopAvailability::kWayland;
  if (lookup(options, "DISPLAY").empty()) return DesktopAvailability::kNoDisplay;
  return DesktopAvailability::kAvailable;
}

// Only an oversized or unparsable body rejects the whole message; each bad field is cleared on its
// own and named in |dropped|, so the rest of the message still takes effect.
std::optional<proto::ClientToHost> readClientMessage(std::string_view body, std::vector<std::string>* dropped) {
  if (body.size() > kMaxClientMessage) {
    dropped->push_back("message of " + std::to_string(body.size()) + " bytes, above the cap");
    return std::nullopt;
  }
  proto::ClientToHost message;
  if (!message.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    dropped->push_back("message that does not parse");
    return std::nullopt;
  }
  if (message.has_clipboard_event()) {
    const proto::ClipboardEvent& clipboard = message.clipboard_event();
    if (clipboard.data().size() > kMaxClipboardBytes) {
      dropped->push_back("clipboard text above 1 MiB");
      message.clear_clipboard_event();
    } else if (!isText(clipboard.mime_type())) {
      dropped->push_back("clipboard content that is not text");
      message.clear_clipboard_event();
    }
  }
  if (message.has_key_event() && !peer::isPlausibleKeysym(message.key_event().usb_keycode())) {
    dropped->push_back("key event without a plausible keysym");
    message.clear_key_event();
  }
  if (message.has_mouse_event()) {
    const proto::MouseEvent& mouse = message.mouse_event();
    // Coordinates must lie in 0..kMaxPointerCoordinate and the button mask must not exceed 0x1f.
    if (mouse.x() < 0 || mouse.y() < 0 || mouse.x() > kMaxPointerCoordinate || mouse.y() > kMaxPointerCoordinate ||
        mouse.mask() > 0x1f) {
      dropped->push_back("mouse event out of range");
      message.clear_mouse_event();
    }
  }
  if (message.has_desktop_extension()) {
    const proto::DesktopExtension& extension = message.desktop_extension();
    proto::Screen screen;
    // Only select_screen passes, with data that parses as a proto::Screen within kMaxCommandJson;
    // onControllerMessage parses it again without checking and relies on this.
    if (extension.name() != kSelectScreen) {
      dropped->push_back("desktop extension of an unknown name");
      message.clear_desktop_extension();
    } else if (extension.data().size() > kMaxCommandJson || !screen.ParseFromString(extension.data())) {
      dropped->push_back("select_screen without a readable screen");
      message.clear_desktop_extension();
    }
  }
  if (message.has_other_command() && message.other_command().command_json().size() > kMaxCommandJson) {
    dropped->push_back("command above 4 KiB");
    message.clear_other_command();
  }
  if (message.has_test_delay() && message.test_delay().time().size() > kMaxTestDelayBytes) {
    dropped->push_back("latency probe above 64 bytes");
    message.clear_test_delay();
  }
  // Returned even when every field was cleared; the caller then finds nothing to act on.
  return message;
}

DesktopSession::AgentStarter DesktopSession::realAgents(asio::io_context& io, const DesktopOptions& options) {
  // io is captured by reference and must outlive the starter; options is copied into it.
  return [&io, options](DesktopAgentLink::Listener* listener, std::string* error) -> std::unique_ptr<DesktopAgentPort> {
    DesktopAgentLink::Options linkOptions;
    linkOptions.agent_executable = options.agentExecutable;
    linkOptions.env = options.environment;
    std::unique_ptr<DesktopAgentLink> link = DesktopAgentLink::start(io, std::move(linkOptions), listener, error);
    if (!link) return nullptr;
    return std::make_unique<LinkPort>(std::move(link));
  };
}

DesktopSession::DesktopSession(asio::io_context& io, uint32_t id, Controller* controller, AgentStarter starter,
                               bool inputAllowed)
    : io_(io),
      id_(id),
      controller_(controller),
      starter_(std::move(starter)),
      inputAllowed_(inputAllowed),
      pollTimer_(io),
      flushTimer_(io) {}

// The flag is cleared first so an armPoll, armFlush or fail callback still queued returns without
// touching the session.
DesktopSession::~DesktopSession() {
  *alive_ = false;
  // The agent releases every key and button still held as it goes.
  if (agent_) agent_->stop();
}

// The agent gets its configuration and, when input is not allowed, the disable control before the
// controller is offered VP8, VP9 and select_screen; the first capture is asked for last. On
// failure the starter has set |error|.
bool DesktopSession::start(std::string* error) {
  agent_ = starter_(this, error);
  if (!agent_) return false;
  LOG(INFO) << "Session " << id_ << ": desktop agent started";
  sendConfigure();
  if (!inputAllowed_) sendControl(false);
  proto::HostToClient offer;
  offer.mutable_desktop_config_request()->set_video_encodings(proto::VIDEO_ENCODING_VP8 | proto::VIDEO_ENCODING_VP9);
  offer.mutable_desktop_config_request()->set_extensions(kSelectScreen);
  send(offer);
  requestNextCapture();
  return true;
}

void DesktopSession::logDropOnce(const std::string& what) {
  // Keyed by the exact text, so each distinct reason is logged once per session; reasons that
  // carry a size log once per size.
  if (loggedDrops_[what]) return;
  loggedDrops_[what] = true;
  LOG(WARNING) << "Session " << id_ << ": dropped from the controller: " << what << " (logged once)";
}

void DesktopSession::onControllerMessage(std::string_view body) {
  // After fail() the controller is ignored entirely.
  if (ending_) return;
  std::vector<std::string> dropped;
  const std::optional<proto::ClientToHost> message = readClientMessage(body, &dropped);
  for (const std::string& what : dropped) logDropOnce(what);
  if (!message) return;
  if (message->has_desktop_config()) {
    const proto::DesktopConfig& config = message->desktop_config();
    const uint32_t interval = config.update_interval();
    // Slower than one frame a second is one frame a second.
    applyConfig(codecOf(config.video_encoding()), interval > 0 ? std::max(1, static_cast<int>(1000 / interval)) : 0,
                -1);
  }
  if (message->has_video_encode_config()) {
    const proto::VideoEncodeConifg& config = message->video_encode_config();
    // Capped before the int conversion so large unsigned values cannot turn negative; applyConfig
    // then clamps fps to kMaxFps.
    applyConfig(codecOf(config.encoding()), static_cast<int>(std::min(config.fps(), 1000u)),
                static_cast<int>(std::min(config.bitrate(), 1'000'000u)));
  }
  if (message->has_desktop_extension()) {
    proto::Screen screen;
    // readClientMessage already checked that this parses, so the result is not tested again.
    screen.ParseFromString(message->desktop_extension().data());
    selectScreen(screen);
  }
  if (message->has_other_command()) onOtherCommand(message->other_command().command_json());
  if (message->has_test_delay()) {
    // Echoed at once, input allowed or not: the controller times the round
    // trip.
    proto::HostToClient echo;
    *echo.mutable_test_delay() = message->test_delay();
    send(echo);
  }
  // Input is forwarded after the settings and commands of the same message.
  handleInput(*message);
  // Fields this host accepts but does not act on are logged once each.
  const std::pair<bool, const char*> unserved[] = {
      {message->has_current_path_request(), "current_path_request"},
      {message->has_clipboard_file_event(), "clipboard_file_event"},
      {message->has_copy_temp_dir(), "copy_temp_dir"},
      {message->has_peripheral_control(), "peripheral_control"},
  };
  for (const auto& [present, name] : unserved) {
    if (present) logDropOnce(std::string(name) + ", which this host does not serve");
  }
}

void DesktopSession::handleInput(const proto::ClientToHost& message) {
  // Mouse, key and clipboard events of one message go to the agent together in one
  // ServiceToDesktop.
  const bool any = message.has_mouse_event() || message.has_key_event() || message.has_clipboard_event();
  if (!any) return;
  if (!inputAllowed_) {
    // Someone else's consent request is open: nothing reaches the screen.
    ++counters_.inputDropped;
    // Logged once per gated period; setInputAllowed clears the flag.
    if (!loggedGatedDrop_) LOG(INFO) << "Session " << id_ << ": remote input dropped while a request waits";
    loggedGatedDrop_ = true;
    return;
  }
  proto::internal::ServiceToDesktop out;
  if (message.has_mouse_event()) *out.mutable_mouse_event() = message.mouse_event();
  if (message.has_key_event()) *out.mutable_key_event() = message.key_event();
  if (message.has_clipboard_event()) *out.mutable_clipboard_event() = message.clipboard_event();
  ++counters_.inputForwarded;
  sendToAgent(out);
}

void DesktopSession::applyConfig(std::optional<VpxEncoder::Codec> codec, int fps, int kbps) {
  // A different codec drops the encoder; the same codec again keeps it, and no codec changes
  // nothing.
  if (codec && *codec != codec_) {
    codec_ = *codec;
    // The next frame makes an encoder of this codec, whose first packet is a
    // key frame.
    encoder_.reset();
    LOG(INFO) << "Session " << id_ << ": video codec " << codecName(codec_);
  }
  bool rateChanged = false;
  // fps <= 0 keeps the current rate; any other value is clamped to 1..kMaxFps.
  if (fps > 0) {
    const int clamped = std::clamp(fps, 1, kMaxFps);
    rateChanged = rateChanged || clamped != fps_;
    fps_ = clamped;
  }
  // -1 means unchanged; 0 is a real value and is passed on.
  if (kbps >= 0 && kbps != targetKbps_) {
    targetKbps_ = kbps;
    rateChanged = true;
  }
  // Without an encoder nothing more is needed: the next one is created with fps_ and targetKbps_.
  if (rateChanged && encoder_) encoder_->setRate(fps_, targetKbps_);
}

void DesktopSession::selectScreen(const proto::Screen& screen) {
  // Remembered so onAgentRestarted can select the same screen on a new agent.
  selectedScreen_ = screen.id();
  proto::internal::ServiceToDesktop out;
  out.mutable_select_source()->mutable_screen()->set_id(screen.id());
  sendToAgent(out);
  // The controller needs a key frame to show the new source.
  keyFrameWanted_ = true;
}

void DesktopSession::onOtherCommand(const std::string& json) {
  Json::Value command;
  if (!base::parseJson(json, &command) || !command.isObject()) {
    logDropOnce("command that is no JSON object");
    return;
  }
  // Only a keyFrame member that base::jsonBool reports true is understood; it asks the next encode
  // for a key frame.
  if (base::jsonBool(command, "keyFrame")) {
    keyFrameWanted_ = true;
    return;
  }
  logDropOnce("command this host does not know");
}

void DesktopSession::setInputAllowed(bool allowed) {
  // Repeating the current value does nothing, so the agent gets one control message per change.
  if (allowed == inputAllowed_) return;
  inputAllowed_ = allowed;
  loggedGatedDrop_ = false;
  LOG(INFO) << "Session " << id_ << ": remote input " << (allowed ? "allowed again" : "ignored while a request waits");
  sendControl(allowed);
}

void DesktopSession::sendControl(bool enable) {
  proto::internal::ServiceToDesktop out;
  out.mutable_control()->set_action(enable ? proto::internal::Control::ENABLE : proto::internal::Control::DISABLE);
  sendToAgent(out);
}

void DesktopSession::sendConfigure() {
  proto::internal::ServiceToDesktop out;
  out.mutable_configure()->set_enable_cursor_shape(true);
  out.mutable_configure()->set_enable_clipboard(true);
  sendToAgent(out);
}

void DesktopSession::sendToAgent(const proto::internal::ServiceToDesktop& message) {
  // Nothing reaches the agent after fail().
  if (agent_ && !ending_) agent_->send(message);
}

bool DesktopSession::send(const proto::HostToClient& message) {
  if (ending_) return false;
  const std::string payload = peer::desktopPayload(message);
  // An empty payload counts as a failed send and ends the desktop.
  if (!payload.empty() && controller_->sendToController(payload)) return true;
  fail("desktopFailed", "the channel cannot take the desktop");
  return false;
}

void DesktopSession::fail(const std::string& code, const std::string& why) {
  if (ending_) return;
  ending_ = true;
  pollTimer_.cancel();
  flushTimer_.cancel();
  LOG(WARNING) << "Session " << id_ << ": the desktop ends: " << why;
  // Posted, so the controller hears of the end only after the current call returns, and only if
  // the session still lives.
  asio::post(io_, [alive = std::weak_ptr<bool>(alive_), this, code] {
    if (auto live = alive.lock(); live && *live) controller_->onDesktopEnded(code);
  });
}

void DesktopSession::onAgentScreenList(const proto::ScreenList& list) {
  proto::HostToClient out;
  out.mutable_desktop_extension()->set_name(kScreenList);
  out.mutable_desktop_extension()->set_data(list.SerializeAsString());
  send(out);
}

void DesktopSession::onAgentFrame(const video::FrameView& frame, const std::vector<video::Rect>& changed,
                                  const proto::internal::ScreenCaptured& captured) {
  // Cleared before the ending_ check so every frame the agent sends releases the one outstanding
  // capture request.
  captureAsked_ = false;
  if (ending_) return;
  lastFrameAt_ = std::chrono::steady_clock::now();
  // A newer frame supersedes any retained one, so its pending flush is cancelled.
  flushTimer_.cancel();
  const proto::internal::DesktopFrame& desktop = captured.desktop_frame();
  // format_ keeps the source's origin with the frame's size and is copied into every packet,
  // including later flushes of the retained frame.
  format_.mutable_rect()->set_x(desktop.top_left_x());
  format_.mutable_rect()->set_y(desktop.top_left_y());
  format_.mutable_rect()->set_width(frame.width);
  format_.mutable_rect()->set_height(frame.height);
  format_.mutable_size()->set_width(frame.width);
  format_.mutable_size()->set_height(frame.height);
  format_.set_capturer_type(desktop.capturer_type());
  if (captured.has_mouse_cursor()) onAgentCursor(captured.mouse_cursor());
  // The view is only valid during this call, so when the encoder still holds changes the pixels
  // are copied for the flush timer; otherwise, including on any encode failure, an older copy is
  // dropped.
  if (frame.valid() && encodeAndSend(frame, changed) && encoder_ && encoder_->hasPendingChanges()) {
    retainFrame(frame);
  } else {
    retained_.clear();
  }
  // Asked after every frame, so the agent captures again as soon as pacing allows.
  requestNextCapture();
}

bool DesktopSession::encodeAndSend(const video::FrameView& frame, const std::vector<video::Rect>& changed) {
  // Oversized frames are refused before any encoder is made, and are not retained.
  if (frame.width > VpxEncoder::kMaxSide || frame.height > VpxEncoder::kMaxSide) {
    logDropOnce("frame larger than the codec's largest picture");
    return false;
  }
  std::vector<video::Rect> areas = changed;
  // A new encoder is made on first use, after a reset, or when size or codec differ; its first
  // encode covers the whole picture, whatever the agent marked as changed.
  if (!encoder_ || encoder_->width() != frame.width || encoder_->height() != frame.height ||
      encoder_->codec() != codec_) {
    std::string error;
    encoder_ = VpxEncoder::create(frame.width, frame.height, {codec_, fps_, targetKbps_, 0}, &error);
    if (!encoder_) {
      fail("desktopFailed", "no video encoder: " + error);
      return false;
    }
    LOG(INFO) << "Session " << id_ << ": " << codecName(codec_) << " encoder for " << frame.width << "x" << frame.height
              << " at " << fps_ << " fps";
    areas = {{0, 0, frame.width, frame.height}};
  }
  if (keyFrameWanted_) {
    encoder_->requestKeyFrame();
    keyFrameWanted_ = false;
  }
  std::string error;
  std::optional<VpxEncoder::Packet> packet = encoder_->encode(frame, areas, &error);
  if (!packet) {
    // No packet and no error means nothing to send now; that still counts as success, so a frame
    // with pending changes is retained.
    if (!error.empty()) {
      LOG(WARNING) << "Session " << id_ << ": encoding failed (" << error << "); a new encoder takes over";
      // The next frame creates a fresh encoder, whose first encode covers the whole picture.
      encoder_.reset();
      return false;
    }
    return true;
  }
  proto::HostToClient out;
  proto::VideoPacket* video = out.mutable_video_packet();
  video->set_encoding(encodingOf(codec_));
  *video->mutable_video_packet_format() = format_;
  for (const video::Rect& rect : packet->rects) {
    proto::Rect* r = video->add_rects();
    r->set_x(rect.x);
    r->set_y(rect.y);
    r->set_width(rect.width);
    r->set_height(rect.height);
  }
  // Taken before the data is moved out; backlogLimit scales with it.
  lastPacketBytes_ = packet->data.size();
  video->set_data(std::move(packet->data));
  // The serialized packet plus one byte must fit kMaxChannelPayload.
  if (out.ByteSizeLong() + 1 > peer::kMaxChannelPayload) {
    // Never seen with the rate control on; the peer resynchronises on the
    // key frame asked for instead.
    LOG(WARNING) << "Session " << id_ << ": a video packet above the channel's cap dropped";
    keyFrameWanted_ = true;
    return true;
  }
  ++counters_.videoPackets;
  if (packet->key_frame) ++counters_.keyFrames;
  // false here means send() failed and the session is ending.
  return send(out);
}

void DesktopSession::retainFrame(const video::FrameView& frame) {
  // Copied densely at 4 bytes per pixel, dropping any stride padding: a 1920x1080 frame keeps
  // 8,294,400 bytes and retainedView_ gets stride 7680.
  retained_.resize(static_cast<std::size_t>(frame.width) * frame.height * 4);
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(retained_.data() + static_cast<std::size_t>(y) * frame.width * 4,
                frame.data + static_cast<std::size_t>(y) * frame.stride, static_cast<std::size_t>(frame.width) * 4);
  }
  retainedView_ = {retained_.data(), frame.width, frame.height, frame.width * 4};
  armFlush();
}

void DesktopSession::armFlush() {
  // One frame period: at 25 fps, 1000/25 = 40 ms.
  flushTimer_.expires_after(std::chrono::milliseconds(1000 / fps_));
  flushTimer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](std::error_code error) {
    auto live = alive.lock();
    if (error || !live || !*live) return;
    flushRetained();
  });
}

void DesktopSession::flushRetained() {
  if (ending_ || retained_.empty() || !encoder_) return;
  // While the controller is behind, the flush is only rearmed, not encoded.
  if (controller_->controllerBacklog() > backlogLimit()) return armFlush();
  // No new change: only what the rate control left behind goes out.
  if (encodeAndSend(retainedView_, {}) && encoder_ && encoder_->hasPendingChanges()) return armFlush();
  // Reached once nothing is pending or the encode failed, which ends the flush cycle.
  retained_.clear();
}

std::size_t DesktopSession::backlogLimit() const {
  // Twice the last packet's size, kept within kMinBacklog..kMaxBacklog; a 30,000-byte packet gives
  // 60,000 bytes when that lies between the bounds.
  return std::clamp<std::size_t>(2 * lastPacketBytes_, kMinBacklog, kMaxBacklog);
}

void DesktopSession::armPoll(std::chrono::milliseconds after) {
  // pollArmed_ stops requestNextCapture from asking the agent or arming a second poll until this
  // timer fires.
  pollArmed_ = true;
  pollTimer_.expires_after(after);
  pollTimer_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](std::error_code error) {
    auto live = alive.lock();
    if (error || !live || !*live) return;
    pollArmed_ = false;
    requestNextCapture();
  });
}

void DesktopSession::requestNextCapture() {
  // captureAsked_ stays set until onAgentFrame or a restart clears it, so at most one capture
  // request is outstanding.
  if (ending_ || !agent_ || captureAsked_ || pollArmed_) return;
  if (controller_->controllerBacklog() > backlogLimit()) {
    // The controller has not taken the last frames yet: this frame is
    // skipped until it has.
    ++counters_.backlogWaits;
    armPoll(kBacklogPoll);
    return;
  }
  const auto period = std::chrono::milliseconds(1000 / fps_);
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastFrameAt_);
  // The agent is told how long to wait so frames come one period apart. Example: at 25 fps the
  // period is 40 ms; 15 ms after the last frame the interval sent is 25, and after 60 ms it is 0.
  const auto wait = std::max(std::chrono::milliseconds(0), period - since);
  proto::internal::ServiceToDesktop out;
  out.mutable_next_screen_capture()->set_update_interval(static_cast<uint32_t>(wait.count()));
  captureAsked_ = true;
  sendToAgent(out);
}

void DesktopSession::onAgentCursor(const proto::internal::MouseCursor& cursor) {
  // The link has checked its size against its bytes.
  std::string serialized = cursor.SerializeAsString();
  // Shapes are compared by their serialized bytes and an unchanged one is not sent again; a
  // restart clears lastCursor_ so the new agent's shape goes out.
  if (serialized == lastCursor_) return;
  lastCursor_ = std::move(serialized);
  proto::HostToClient out;
  proto::CursorShape* shape = out.mutable_cursor_shape();
  shape->set_width(cursor.width());
  shape->set_height(cursor.height());
  shape->set_hotspot_x(cursor.hotspot_x());
  shape->set_hotspot_y(cursor.hotspot_y());
  shape->set_data(cursor.data());
  send(out);
}

void DesktopSession::onAgentClipboard(const proto::ClipboardEvent& event) {
  // The same limits as for the controller's clipboard, applied to text coming from the agent.
  if (event.data().size() > kMaxClipboardBytes || !isText(event.mime_type())) {
    logDropOnce("clipboard from the agent that is no text of at most 1 MiB");
    return;
  }
  proto::HostToClient out;
  *out.mutable_clipboard_event() = event;
  send(out);
}

void DesktopSession::onAgentRestarted() {
  if (ending_) return;
  LOG(WARNING) << "Session " << id_ << ": the desktop agent was restarted";
  // The new agent knows nothing of this session: its settings again, and a
  // whole new picture for the controller.
  sendConfigure();
  // The input gate and the screen choice are sent again because the new agent starts with neither.
  if (!inputAllowed_) sendControl(false);
  if (selectedScreen_) {
    proto::internal::ServiceToDesktop select;
    select.mutable_select_source()->mutable_screen()->set_id(*selectedScreen_);
    sendToAgent(select);
  }
  keyFrameWanted_ = true;
  // A fresh encoder and the key frame wanted give the controller a whole new picture from the new
  // agent.
  encoder_.reset();
  retained_.clear();
  flushTimer_.cancel();
  lastCursor_.clear();
  proto::HostToClient out;
  // The controller learns of the restart through this JSON in an other_command.
  out.mutable_other_command()->set_command_json(R"({"agent":"restarted"})");
  send(out);
  // The old agent's request will never be answered, so the flag is cleared before asking the new
  // agent.
  captureAsked_ = false;
  requestNextCapture();
}

// Final loss of the agent ends the desktop with the code "desktopAgent".
void DesktopSession::onAgentGone(const std::string& why) { fail("desktopAgent", "the desktop agent is gone: " + why); }

}  // namespace hostsvc
