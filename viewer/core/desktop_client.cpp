/*
 * Turns the host's desktop payloads into observer calls and the UI's input into ClientToHost
 * payloads handed to the sender. onMessage reads each payload and handles every part it carries.
 * The first config request fixes the codec and fires onReady once. Video packets go through the
 * decoder into one of three rotating Picture buffers, and cursor shapes, screen lists and
 * clipboard text are converted and passed on. tick, called by the owner, sends a latency probe
 * once ready and reports the frames and bytes counted since the previous tick. A picture that
 * finds no free buffer is retried on a short timer guarded by alive_.
 */
#include "viewer/core/desktop_client.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "peer/key_code.h"
#include "peer/session_payload.h"
#include "viewer/core/host_messages.h"

namespace viewer {

namespace {

using video::VpxEncoder;

// The host takes any text/* type; the agent offers it to X as UTF-8 text.
constexpr char kClipboardMimeType[] = "text/plain; charset=utf-8";
// The frame rate asked for: as many as the host sends by default.
constexpr uint32_t kUpdateIntervalMs = 33;
// A picture owed while the UI held every buffer is tried again this soon.
constexpr auto kPictureRetry = std::chrono::milliseconds(10);
// Coordinates the host takes.
constexpr int kMaxCoordinate = 65535;
// Wheel steps of one call at most (a runaway delta is not a thousand clicks).
constexpr int kMaxWheelSteps = 10;
constexpr int kWheelStep = 120;  // one notch, in the units of Qt's angleDelta

// Only these three button bits are kept from the UI's mask and repeated in wheel events; any other
// bit the UI passes is dropped.
constexpr uint32_t kButtons =
    proto::MouseEvent::LEFT_BUTTON | proto::MouseEvent::MIDDLE_BUTTON | proto::MouseEvent::RIGHT_BUTTON;

}  // namespace

// lastTick_ starts at construction, so the first tick's rates are measured from here.
DesktopClient::DesktopClient(asio::io_context& io, SessionObserver* observer, Sender sender,
                             std::function<void()> onReady)
    : io_(io),
      observer_(observer),
      sender_(std::move(sender)),
      onReady_(std::move(onReady)),
      pictureRetry_(io),
      lastTick_(std::chrono::steady_clock::now()) {}

// Clears the shared flag so that a picture retry handler already queued on the io_context returns
// without touching this object; the handler holds only a weak_ptr to the flag.
DesktopClient::~DesktopClient() { *alive_ = false; }

// The map keeps one entry per distinct text for the client's lifetime, so texts that embed a
// decoder error each count as their own entry.
void DesktopClient::logDropOnce(const std::string& what) {
  if (loggedDrops_[what]) return;
  loggedDrops_[what] = true;
  LOG(WARNING) << "Desktop: dropped from the host: " << what << " (logged once)";
}

// An empty payload from desktopPayload counts as a failure and is never given to the sender;
// otherwise the result is the sender's.
bool DesktopClient::send(const proto::ClientToHost& message) {
  const std::string payload = peer::desktopPayload(message);
  return !payload.empty() && sender_(payload);
}

// One HostToClient message may carry several fields, and each present one is handled in this fixed
// order, so an offer is answered before video in the same message is decoded. Parts
// readHostMessage could not use are logged even when the rest of the message is read.
void DesktopClient::onMessage(std::string_view body) {
  std::vector<std::string> dropped;
  const std::optional<proto::HostToClient> message = readHostMessage(body, &dropped);
  for (const std::string& what : dropped) logDropOnce(what);
  if (!message) return;
  if (message->has_desktop_config_request()) onOffer(message->desktop_config_request());
  if (message->has_desktop_extension()) {
    if (std::optional<proto::ScreenList> list = readScreenList(message->desktop_extension())) onScreenList(*list);
  }
  if (message->has_video_packet()) onVideo(message->video_packet());
  if (message->has_cursor_shape()) onCursor(message->cursor_shape());
  if (message->has_clipboard_event()) observer_->onClipboard(message->clipboard_event().data());
  if (message->has_test_delay()) {
    // A time text this viewer did not produce yields no round trip. Otherwise the count is divided
    // by 1000 after adding 500, which rounds to the nearest whole thousand: 12600 gives 13, capped
    // at INT32_MAX.
    if (auto trip = probeRoundTrip(message->test_delay().time(), std::chrono::steady_clock::now())) {
      latencyMs_ = static_cast<int>(std::min<int64_t>((trip->count() + 500) / 1000, INT32_MAX));
    } else {
      logDropOnce("latency probe this viewer did not send");
    }
  }
  if (message->has_other_command()) {
    // {"agent":"restarted"}: a key frame follows by itself; nothing to do.
    LOG(INFO) << "Desktop: the host says " << message->other_command().command_json().substr(0, 200);
  }
}

// Every offer is answered, not only the first. VP9 is chosen when the offered bitmask has it, else
// VP8, and onReady_ fires only on the first offer.
void DesktopClient::onOffer(const proto::DesktopConfigRequest& request) {
  codec_ = (request.video_encodings() & proto::VIDEO_ENCODING_VP9) ? VpxEncoder::Codec::kVp9 : VpxEncoder::Codec::kVp8;
  proto::ClientToHost config;
  proto::DesktopConfig* desktop = config.mutable_desktop_config();
  desktop->set_flags(proto::DesktopConfig::ENABLE_CURSOR_SHAPE | proto::DesktopConfig::ENABLE_CLIPBOARD);
  desktop->set_video_encoding(codec_ == VpxEncoder::Codec::kVp9 ? proto::VIDEO_ENCODING_VP9
                                                                : proto::VIDEO_ENCODING_VP8);
  desktop->set_update_interval(kUpdateIntervalMs);
  send(config);
  LOG(INFO) << "Desktop: the host offers codecs " << request.video_encodings() << "; asked for "
            << (codec_ == VpxEncoder::Codec::kVp9 ? "VP9" : "VP8");
  if (!ready_) {
    ready_ = true;
    onReady_();
  }
}

void DesktopClient::onVideo(const proto::VideoPacket& packet) {
  VpxEncoder::Codec codec;
  switch (packet.encoding()) {
    case proto::VIDEO_ENCODING_VP8:
      codec = VpxEncoder::Codec::kVp8;
      break;
    case proto::VIDEO_ENCODING_VP9:
      codec = VpxEncoder::Codec::kVp9;
      break;
    default:
      return logDropOnce("video packet of a codec this viewer does not decode");
  }
  // A decoder is made on the first packet and made again whenever a packet's codec differs from
  // the current one, so a codec switch by the host starts decoding over.
  if (!decoder_ || codec != codec_) {
    codec_ = codec;
    std::string error;
    decoder_ = video::VpxDecoder::create(codec, &error);
    if (!decoder_) return logDropOnce("video: no decoder (" + error + ")");
  }
  if (!decoder_->decode(packet.data())) {
    // Until a key frame comes the picture cannot be trusted: ask once.
    logDropOnce("video packet that does not decode (" + decoder_->lastError() + ")");
    askForKeyFrame();
    return;
  }
  // A packet that decodes allows the next failure to ask for a key frame again.
  keyFrameAsked_ = false;
  // Kept for onScreenList, which reports this rect as the current screen's area.
  shownArea_ = packet.video_packet_format().rect();
  ++framesDecoded_;
  // Marked owed first, so that a picture that finds no free buffer is delivered later by the
  // retry. A newer decode simply replaces what is owed, since deliverPicture copies the decoder's
  // current output.
  pictureOwed_ = true;
  deliverPicture();
}

// At most one request is outstanding: packets that keep failing send nothing more until one
// decodes.
void DesktopClient::askForKeyFrame() {
  if (keyFrameAsked_) return;
  keyFrameAsked_ = true;
  proto::ClientToHost message;
  message.mutable_other_command()->set_command_json(R"({"keyFrame":true})");
  send(message);
}

// Nothing is delivered before the decoder has produced a frame of positive width. A slot counts as
// free when it is empty or this object holds its only reference.
void DesktopClient::deliverPicture() {
  if (!pictureOwed_ || !decoder_ || decoder_->width() <= 0) return;
  // A buffer only this object holds may be written: the UI has let go of it.
  std::shared_ptr<Picture>* free = nullptr;
  for (auto& buffer : pictures_) {
    if (!buffer || buffer.use_count() == 1) {
      free = &buffer;
      break;
    }
  }
  // With all three slots held, delivery waits for the retry rather than overwriting a picture the
  // UI may still be reading.
  if (!free) return armPictureRetry();
  if (!*free) *free = std::make_shared<Picture>();
  Picture& picture = **free;
  picture.width = decoder_->width();
  picture.height = decoder_->height();
  // Rows are packed at 4 bytes per pixel with no padding, so a picture 1920 pixels wide has a
  // stride of 7680.
  picture.stride = picture.width * 4;
  picture.bgrx.assign(decoder_->bgrx().begin(), decoder_->bgrx().end());
  pictureOwed_ = false;
  // The next write goes to another buffer: rotate this one to the back.
  std::shared_ptr<Picture> handed = *free;
  // Moving the written slot to the end puts the other slots first in the next search: slots A, B,
  // C with A just written become B, C, A.
  std::rotate(free, free + 1, pictures_.end());
  observer_->onPicture(std::move(handed));
}

// At most one retry is pending. If it fires while every slot is still held, deliverPicture arms
// another, so delivery is tried every 10 ms until a slot frees. A cancelled wait or a destroyed
// client ends the chain without touching members.
void DesktopClient::armPictureRetry() {
  if (retryArmed_) return;
  retryArmed_ = true;
  pictureRetry_.expires_after(kPictureRetry);
  pictureRetry_.async_wait([this, alive = std::weak_ptr<bool>(alive_)](std::error_code error) {
    auto live = alive.lock();
    if (error || !live || !*live) return;
    retryArmed_ = false;
    deliverPicture();
  });
}

// A fresh image is made for each shape, so the observer may keep earlier ones.
void DesktopClient::onCursor(const proto::CursorShape& shape) {
  auto cursor = std::make_shared<CursorImage>();
  cursor->width = shape.width();
  cursor->height = shape.height();
  cursor->hotspotX = shape.hotspot_x();
  cursor->hotspotY = shape.hotspot_y();
  cursor->bgra.assign(shape.data().begin(), shape.data().end());
  observer_->onCursor(std::move(cursor));
}

// Only the current screen gets a position and size, taken from the last decoded video packet's
// rect; the others are reported with zeros. Before any video decodes, shownArea_ is an empty Rect.
void DesktopClient::onScreenList(const proto::ScreenList& list) {
  std::vector<Screen> screens;
  screens.reserve(static_cast<std::size_t>(list.screens_size()));
  for (const proto::Screen& screen : list.screens()) {
    Screen out{screen.id(), screen.title(), 0, 0, 0, 0};
    // The host tells only the shown screen's area (in its video packets).
    if (screen.id() == list.current_id()) {
      out.x = shownArea_.x();
      out.y = shownArea_.y();
      out.width = shownArea_.width();
      out.height = shownArea_.height();
    }
    screens.push_back(std::move(out));
  }
  observer_->onScreens(screens, list.current_id());
}

// Counts gathered since the previous tick are divided by the real time elapsed, so a late tick
// still gives per-second figures: 45 frames over 1.5 s reports 30. The counters restart each tick.
// The latency is the last probe's and stays -1 until one returns.
void DesktopClient::tick() {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - lastTick_).count();
  lastTick_ = now;
  if (ready_) {
    proto::ClientToHost probe;
    probe.mutable_test_delay()->set_time(probeText(now));
    send(probe);
  }
  Stats stats{};
  stats.framesPerSecond = seconds > 0 ? static_cast<double>(framesDecoded_) / seconds : 0;
  stats.bytesPerSecond = seconds > 0 ? static_cast<double>(receivedBytes_) / seconds : 0;
  stats.latencyMs = latencyMs_;
  framesDecoded_ = 0;
  receivedBytes_ = 0;
  observer_->onStats(stats);
}

// The held buttons are remembered so that later wheel events carry them. Coordinates are clamped
// to 0..65535, so a pointer left of the screen sends x = 0.
void DesktopClient::sendPointer(int x, int y, uint32_t buttonMask) {
  buttons_ = buttonMask & kButtons;
  proto::ClientToHost message;
  message.mutable_mouse_event()->set_x(std::clamp(x, 0, kMaxCoordinate));
  message.mutable_mouse_event()->set_y(std::clamp(y, 0, kMaxCoordinate));
  message.mutable_mouse_event()->set_mask(buttons_);
  send(message);
}

// A positive delta scrolls up. Steps are whole notches of 120, at least 1 and at most 10: a delta
// of 360 sends three events, 40 sends one, and 5000 sends ten.
void DesktopClient::sendWheel(int x, int y, int deltaY) {
  if (deltaY == 0) return;
  // One event per notch; a smaller delta (a touchpad) still scrolls one.
  const int steps = std::clamp(std::abs(deltaY) / kWheelStep, 1, kMaxWheelSteps);
  const uint32_t wheel = deltaY > 0 ? proto::MouseEvent::WHEEL_UP : proto::MouseEvent::WHEEL_DOWN;
  for (int i = 0; i < steps; ++i) {
    proto::ClientToHost message;
    message.mutable_mouse_event()->set_x(std::clamp(x, 0, kMaxCoordinate));
    message.mutable_mouse_event()->set_y(std::clamp(y, 0, kMaxCoordinate));
    message.mutable_mouse_event()->set_mask(buttons_ | wheel);
    send(message);
  }
}

// The keysym is sent in the usb_keycode field as it is; values that fail the plausibility check
// are dropped here.
void DesktopClient::sendKey(uint32_t keysym, bool pressed) {
  if (!peer::isPlausibleKeysym(keysym)) {
    LOG(WARNING) << "Desktop: a key without a plausible keysym not sent";
    return;
  }
  proto::ClientToHost message;
  message.mutable_key_event()->set_usb_keycode(keysym);
  message.mutable_key_event()->set_flags(pressed ? peer::key_flags::kPressed : 0);
  send(message);
}

// Text above kMaxClipboardBytes is dropped whole, not truncated.
void DesktopClient::sendClipboard(const std::string& utf8) {
  if (utf8.size() > kMaxClipboardBytes) {
    LOG(WARNING) << "Desktop: clipboard text of " << utf8.size() << " bytes not sent (above 1 MiB)";
    return;
  }
  proto::ClientToHost message;
  message.mutable_clipboard_event()->set_mime_type(kClipboardMimeType);
  message.mutable_clipboard_event()->set_data(utf8);
  send(message);
}

// The id travels as a serialized Screen inside a desktop extension named kSelectScreenExtension.
void DesktopClient::selectScreen(int64_t id) {
  proto::Screen screen;
  screen.set_id(id);
  proto::ClientToHost message;
  message.mutable_desktop_extension()->set_name(kSelectScreenExtension);
  message.mutable_desktop_extension()->set_data(screen.SerializeAsString());
  send(message);
}

}  // namespace viewer
