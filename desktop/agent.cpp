/*
 * Runs the desktop side of a session on one asio loop, talking to the host service over an
 * inherited local stream socket. Each service message is parsed and dispatched, then followed by a
 * pump of the X connection. The pump handles queued X events, refreshes the monitor list after
 * RandR changes, and may capture the screen. Captures are rate-limited: one frame answers each ask
 * from the service, no sooner than the requested interval after the last. The frame lives in a
 * shared buffer whose descriptor goes out once per buffer. finish() ends everything exactly once,
 * from a channel close, SIGTERM or a lost X server.
 */
#include "desktop/agent.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"
#include "desktop/cursor_monitor.h"
#include "desktop/input_injector.h"
#include "desktop/screen_capturer.h"
#include "desktop/shared_frame.h"
#include "desktop/x11_clipboard.h"
#include "desktop/x11_display.h"

namespace desktop {
namespace {

// The clipboard's only kind of content, both ways.
constexpr char kTextMimeType[] = "text/plain";

// Order matters: the same monitors listed in another order count as a change.
bool sameMonitors(const std::vector<Monitor>& a, const std::vector<Monitor>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].rect != b[i].rect || a[i].primary != b[i].primary ||
        a[i].dpi != b[i].dpi) {
      return false;
    }
  }
  return true;
}

// An empty MIME type is taken as text.
bool isTextMimeType(const std::string& type) { return type.empty() || type.rfind("text/", 0) == 0; }

}  // namespace

// An empty WAYLAND_DISPLAY does not count as Wayland.
bool isWaylandSession(const char* xdgSessionType, const char* waylandDisplay) {
  if (xdgSessionType && std::string_view(xdgSessionType) == "wayland") return true;
  return waylandDisplay && *waylandDisplay;
}

// The whole value must be a decimal number of at least 3. "12abc" fails because parsing stops
// before the end. The descriptor must then be an open AF_UNIX SOCK_STREAM socket. Error text
// quotes at most 32 characters of the value.
std::optional<int> parseAgentFd(const char* value, std::string* error) {
  if (!value || !*value) {
    *error = std::string(kAgentFdVariable) + " is not set: the desktop agent is started by the host service";
    return std::nullopt;
  }
  std::string_view text(value);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // Descriptors 0-2 are the standard streams, never the service's socket.
  if (ec != std::errc() || end != text.data() + text.size() || fd < 3) {
    *error = std::string(kAgentFdVariable) + " is no descriptor number (\"" + std::string(text.substr(0, 32)) + "\")";
    return std::nullopt;
  }
  struct stat info;
  int domain = 0, type = 0;
  socklen_t length = sizeof(int);
  // length is reset before the second getsockopt because the first call may have rewritten it.
  if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0 || domain != AF_UNIX ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &(length = sizeof(int))) != 0 || type != SOCK_STREAM) {
    *error = std::string(kAgentFdVariable) + "=" + std::to_string(fd) + " is no open local stream socket";
    return std::nullopt;
  }
  return fd;
}

DesktopAgent::DesktopAgent(platform::ScopedFd socket, std::unique_ptr<X11Display> display)
    : display_(std::move(display)),
      channel_(io_, std::move(socket), this),
      xWatch_(io_),
      timer_(io_),
      signals_(io_, SIGTERM) {}

// The RandR handler captures this, so it is removed before anything else goes.
DesktopAgent::~DesktopAgent() {
  if (randrHandlerId_) display_->removeEventHandler(randrHandlerId_);
  // The parts borrow the display and go first.
  clipboard_.reset();
  input_.reset();
  cursor_.reset();
  capturer_.reset();
}

// Only the capturer is required. A missing cursor monitor, injector or clipboard is logged and
// left null, and each use checks for null.
bool DesktopAgent::createParts(std::string* why) {
  std::string error;
  capturer_ = ScreenCapturer::create(display_.get(), &error);
  if (!capturer_) {
    *why = "cannot capture the screen: " + error;
    return false;
  }
  cursor_ = CursorMonitor::create(display_.get(), &error);
  if (!cursor_) LOG(WARNING) << "desktop agent: no cursor shapes: " << error;
  input_ = InputInjector::create(display_.get(), &error);
  if (!input_) LOG(WARNING) << "desktop agent: no input injection: " << error;
  clipboard_ = X11Clipboard::create(
      display_.get(),
      [this](std::string text) {
        // Local clipboard changes are dropped while the clipboard is disabled or after finish.
        if (!clipboardEnabled_ || finished_) return;
        proto::internal::DesktopToService out;
        out.mutable_clipboard_event()->set_mime_type(kTextMimeType);
        out.mutable_clipboard_event()->set_data(std::move(text));
        channel_.send(out);
      },
      &error);
  if (!clipboard_) LOG(WARNING) << "desktop agent: no clipboard: " << error;

  if (display_->hasRandr()) {
    // Monitors plugged, unplugged or rearranged: the service gets a new list.
    xcb_randr_select_input(
        display_->connection(), display_->root(),
        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    const uint8_t base = display_->randrEventBase();
    randrHandlerId_ = display_->addEventHandler([this, base](const xcb_generic_event_t* event) {
      // Masking with 0x7f drops the X sent-event bit so synthetic events match too.
      const uint8_t type = event->response_type & 0x7f;
      if (type == base + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == base + XCB_RANDR_NOTIFY) monitorsChanged_ = true;
      // The capturer watches the same events for the root's size.
      return false;
    });
  }
  // The X descriptor is duplicated close-on-exec so that xWatch_ owns and closes its own copy,
  // leaving the display's connection open. If assign fails, the duplicate is closed here.
  int xfd = ::fcntl(display_->fd(), F_DUPFD_CLOEXEC, 0);
  std::error_code ec;
  if (xfd < 0 || (xWatch_.assign(xfd, ec), ec)) {
    if (xfd >= 0 && ec) ::close(xfd);
    *why = "cannot watch the X connection";
    return false;
  }
  return true;
}

// Order: the channel is checked, the parts are built, SIGTERM is armed, and the channel starts.
// Then the X watch is armed and a first screen list goes out even if empty. Already queued X
// events are pumped before the loop runs, unless finish happened during these steps. The return is
// true even after finish, with the reason in why.
bool DesktopAgent::run(std::string* why) {
  if (channel_.closed()) {
    *why = "the service's socket cannot be used";
    return false;
  }
  if (!createParts(why)) return false;
  signals_.async_wait([this](std::error_code error, int) {
    if (!error) finish("stopped by SIGTERM");
  });
  channel_.start();
  waitForX();
  refreshMonitors(true);
  pumpX();
  if (!finished_) io_.run();
  *why = finishReason_;
  return true;
}

// Held keys are released while the display lives. The flush then pushes those releases to the
// server before the channel closes and every wait is cancelled.
void DesktopAgent::finish(const std::string& why) {
  if (finished_) return;
  finished_ = true;
  finishReason_ = why;
  // Nothing stays pressed on the user's desktop once the controller is gone.
  if (input_ && display_->alive()) input_->releaseAll();
  xcb_flush(display_->connection());
  channel_.close();
  timer_.cancel();
  std::error_code ignored;
  signals_.cancel(ignored);
  xWatch_.cancel(ignored);
  io_.stop();
}

void DesktopAgent::onChannelClosed(const std::string& why) { finish("the service's socket closed (" + why + ")"); }

void DesktopAgent::onChannelMessage(std::string payload, platform::ScopedFd fd) {
  if (fd.valid()) LOG(WARNING) << "desktop agent: a descriptor from the service is closed unused";
  proto::internal::ServiceToDesktop message;
  if (!message.ParseFromString(payload)) {
    LOG(WARNING) << "desktop agent: an unreadable message of " << payload.size() << " bytes from the service dropped";
    return;
  }
  handle(message);
  // The pump flushes requests the handlers queued and may answer a capture ask at once.
  pumpX();
}

void DesktopAgent::handle(const proto::internal::ServiceToDesktop& message) {
  if (message.has_control()) onControl(message.control());
  if (message.has_configure()) onConfigure(message.configure());
  if (message.has_select_source()) onSelectSource(message.select_source().screen().id());
  // The capture an ask allows is looked for before the same message's input
  // reaches the server: what the input changes is the next frame's.
  if (message.has_next_screen_capture()) onNextCapture(message.next_screen_capture().update_interval());
  if (message.has_key_event()) onKey(message.key_event());
  if (message.has_mouse_event()) onMouse(message.mouse_event());
  if (message.has_clipboard_event()) onClipboard(message.clipboard_event());
}

void DesktopAgent::onControl(const proto::internal::Control& control) {
  switch (control.action()) {
    case proto::internal::Control::ENABLE:
      inputEnabled_ = true;
      break;
    case proto::internal::Control::DISABLE:
      inputEnabled_ = false;
      // Disabling input also lets go of any key or button the peer held down.
      if (input_) input_->releaseAll();
      break;
    default:
      LOG(WARNING) << "desktop agent: control action " << control.action() << " is not supported here; dropped";
  }
}

void DesktopAgent::onConfigure(const proto::internal::Configure& configure) {
  inputBlocked_ = configure.block_remote_input();
  if (inputBlocked_ && input_) input_->releaseAll();
  clipboardEnabled_ = configure.enable_clipboard();
  cursorEnabled_ = configure.enable_cursor_shape();
}

void DesktopAgent::onMouse(const proto::MouseEvent& event) {
  if (!input_ || !inputEnabled_ || inputBlocked_) return;
  auto position = toRoot(source_, event.x(), event.y());
  // Outside the shown screen: the peer's pointer left the picture.
  if (!position) return;
  input_->moveMouse(position->first, position->second);
  // The pointer is moved before buttons change so a click lands at the new position.
  input_->setButtons(event.mask());
}

void DesktopAgent::onKey(const proto::KeyEvent& event) {
  if (!input_ || !inputEnabled_ || inputBlocked_) return;
  input_->key(event.usb_keycode(), (event.flags() & proto::KeyEvent::PRESSED) != 0);
}

void DesktopAgent::onClipboard(const proto::ClipboardEvent& event) {
  if (!clipboard_ || !clipboardEnabled_) return;
  if (!isTextMimeType(event.mime_type())) {
    LOG(WARNING) << "desktop agent: clipboard content of another kind than text dropped";
    return;
  }
  clipboard_->setText(event.data());
}

// kAllScreensId is always valid. An unknown id triggers at most one refresh, then falls back to
// all screens. The full source is resent next frame, and the list is resent so the peer sees the
// selection.
void DesktopAgent::onSelectSource(int64_t id) {
  auto known = [this, id] {
    bool found = id == kAllScreensId;
    for (const Monitor& monitor : monitors_) found = found || monitor.id == id;
    return found;
  };
  // The peer may have a newer list than ours.
  if (!known()) refreshMonitors(false);
  if (!known()) {
    LOG(WARNING) << "desktop agent: unknown screen " << id << " selected; showing all screens";
    id = kAllScreensId;
  }
  selectedId_ = id;
  int width = 0, height = 0;
  // If the geometry query fails, source_ keeps its previous rectangle.
  if (rootSize(&width, &height)) source_ = sourceRect(monitors_, selectedId_, width, height);
  wholeSourcePending_ = true;
  sendScreenList();
}

void DesktopAgent::onNextCapture(uint32_t intervalMs) {
  // A larger requested interval is capped at kMaxInterval.
  interval_ = std::min(std::chrono::milliseconds(intervalMs), kMaxInterval);
  captureAsked_ = true;
  // Events already queued are dispatched first so that damage they carry counts toward the
  // decision.
  display_->dispatch();
  maybeCapture();
}

// This is a blocking round trip. xcb allocates the reply with malloc, hence free.
bool DesktopAgent::rootSize(int* width, int* height) {
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
      display_->connection(), xcb_get_geometry(display_->connection(), display_->root()), nullptr);
  if (!geometry) return false;
  *width = geometry->width;
  *height = geometry->height;
  free(geometry);
  return true;
}

void DesktopAgent::refreshMonitors(bool sendAlways) {
  // The flag is cleared before the query, so a change arriving meanwhile sets it again.
  monitorsChanged_ = false;
  std::vector<Monitor> monitors = queryMonitors(display_.get());
  const bool changed = !sameMonitors(monitors, monitors_);
  if (!changed && !sendAlways) return;
  monitors_ = std::move(monitors);
  bool known = selectedId_ == kAllScreensId;
  for (const Monitor& monitor : monitors_) known = known || monitor.id == selectedId_;
  // A selected monitor that vanished falls back to all screens.
  if (!known) selectedId_ = kAllScreensId;
  int width = 0, height = 0;
  if (rootSize(&width, &height)) {
    video::Rect source = sourceRect(monitors_, selectedId_, width, height);
    if (source != source_) wholeSourcePending_ = true;
    source_ = source;
  }
  sendScreenList();
}

void DesktopAgent::sendScreenList() {
  proto::internal::DesktopToService out;
  *out.mutable_screen_list() = toScreenList(monitors_, selectedId_);
  channel_.send(out);
}

void DesktopAgent::waitForX() {
  // The wait is one-shot and is re-armed after each pump. It stops on cancellation or after
  // finish.
  xWatch_.async_wait(asio::posix::stream_descriptor::wait_read, [this](std::error_code error) {
    if (error || finished_) return;
    pumpX();
    if (!finished_) waitForX();
  });
}

void DesktopAgent::pumpX() {
  if (finished_) return;
  display_->dispatch();
  if (!display_->alive()) return finish("the X server went away");
  if (monitorsChanged_) refreshMonitors(false);
  maybeCapture();
  xcb_flush(display_->connection());
}

// A capture is worth doing for a pending full source, damage, a cursor change, or a due periodic
// check. It then happens once interval_ has passed since the last capture. Re-arming the timer
// cancels its previous wait, whose handler sees an error and does nothing. Example: interval 100
// ms, last capture at 0, damage at 40 ms: the timer fires at 100 ms and captures.
void DesktopAgent::maybeCapture() {
  if (finished_ || !captureAsked_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool cursorChanged = cursor_ && cursorEnabled_ && cursor_->shapeChanged();
  const bool worth =
      wholeSourcePending_ || capturer_->hasPendingDamage() || cursorChanged || now >= lastCapture_ + kPeriodicCheck;
  // Nothing drawn: sleep until damage arrives (pumpX comes back here) or
  // the periodic check is due.
  const auto when = worth ? lastCapture_ + interval_ : lastCapture_ + kPeriodicCheck;
  if (worth && now >= when) return capture();
  timer_.expires_at(when);
  timer_.async_wait([this](std::error_code error) {
    if (!error && !finished_) maybeCapture();
  });
}

void DesktopAgent::capture() {
  timer_.cancel();
  // The interval is measured from the start of this capture.
  lastCapture_ = std::chrono::steady_clock::now();
  std::vector<video::Rect> changed;
  const bool captured = capturer_->capture(&changed);
  // Whatever the capture's replies queued is handled on a later turn, so a
  // screen that changes all the time cannot recurse into capture().
  asio::post(io_, [this] {
    if (!finished_) pumpX();
  });
  // On failure the ask stays open, and the posted pump returns through maybeCapture.
  if (!captured) {
    if (display_->alive()) LOG(WARNING) << "desktop agent: a screen capture failed; trying again";
    return;
  }
  SharedFrameBuffer* buffer = capturer_->buffer();
  if (!buffer) return;
  // A replaced buffer gets a new id and must be announced again with its descriptor.
  if (capturer_->bufferReplaced()) {
    ++bufferId_;
    bufferAnnounced_ = false;
  }
  // The source is recomputed from the buffer's size, since the root may have been resized.
  const video::Rect source = sourceRect(monitors_, selectedId_, buffer->width(), buffer->height());
  if (source != source_) {
    source_ = source;
    wholeSourcePending_ = true;
  }

  std::vector<video::Rect> rects;
  if (wholeSourcePending_) {
    rects.push_back({0, 0, source_.width, source_.height});
  } else {
    // Damage is clipped to the source and made relative to it. With a source at 1920,0 of
    // 1920x1080, damage {2000,100,50,50} becomes {80,100,50,50}. Damage at x 100 is outside and
    // dropped.
    for (const video::Rect& rect : changed) {
      video::Rect inside = rect.intersection(source_);
      if (!inside.empty()) rects.push_back({inside.x - source_.x, inside.y - source_.y, inside.width, inside.height});
    }
  }
  proto::internal::MouseCursor cursor;
  const bool cursorChanged = cursor_ && cursorEnabled_ && cursor_->takeChangedShape(&cursor);
  // Nothing new: no message, the ask stays open for the next damage.
  if (rects.empty() && !cursorChanged) return;

  proto::internal::DesktopToService out;
  int fd = -1;
  if (!bufferAnnounced_) {
    out.mutable_shared_buffer()->set_type(proto::internal::SharedBuffer::CREATE);
    out.mutable_shared_buffer()->set_shared_buffer_id(bufferId_);
    fd = buffer->fd();
  }
  proto::internal::ScreenCaptured* screen = out.mutable_screen_captured();
  proto::internal::DesktopFrame* frame = screen->mutable_desktop_frame();
  frame->set_width(source_.width);
  frame->set_height(source_.height);
  frame->set_top_left_x(source_.x);
  frame->set_top_left_y(source_.y);
  // 96 is used when no monitor matches; all screens take the primary monitor's dpi.
  int dpi = 96;
  for (const Monitor& monitor : monitors_) {
    if (monitor.id == selectedId_ || (selectedId_ == kAllScreensId && monitor.primary)) dpi = monitor.dpi;
  }
  frame->set_dpi(dpi);
  for (const video::Rect& rect : rects) {
    proto::Rect* r = frame->add_rects();
    r->set_x(rect.x);
    r->set_y(rect.y);
    r->set_width(rect.width);
    r->set_height(rect.height);
  }
  if (cursorChanged) *screen->mutable_mouse_cursor() = std::move(cursor);
  // If the send fails, the flags stay set, so the next capture announces the buffer again and
  // resends the full source.
  if (!channel_.send(out, fd)) return;
  bufferAnnounced_ = true;
  wholeSourcePending_ = false;
  // One capture in flight: the next waits for the service's next ask.
  captureAsked_ = false;
}

}  // namespace desktop
