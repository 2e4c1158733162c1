/*
 * Watches XFIXES cursor notifications on the root window and reads the pointer position on
 * request. create subscribes and registers handleEvent with the display; handleEvent only sets a
 * flag. takeChangedShape later fetches the current image once, drops repeats by serial, and
 * converts it to straight-alpha BGRA for the peer.
 */
#include "desktop/cursor_monitor.h"

#include <xcb/xfixes.h>

#include <cstdlib>

#include "base/logging.h"
#include "desktop/x11_display.h"

namespace desktop {

std::unique_ptr<CursorMonitor> CursorMonitor::create(X11Display* display, std::string* error) {
  // An event base of zero counts as XFIXES missing.
  if (!display->xfixesEventBase()) {
    *error = "the X server lacks XFIXES cursor events";
    return nullptr;
  }
  std::unique_ptr<CursorMonitor> monitor(new CursorMonitor(display));
  xcb_xfixes_select_cursor_input(display->connection(), display->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
  // The lambda holds a raw pointer; the destructor removes the handler, so it never outlives the
  // monitor.
  monitor->handlerId_ = display->addEventHandler(
      [raw = monitor.get()](const xcb_generic_event_t* event) { return raw->handleEvent(event); });
  return monitor;
}

CursorMonitor::CursorMonitor(X11Display* display) : display_(display) {}

CursorMonitor::~CursorMonitor() {
  display_->removeEventHandler(handlerId_);
  // Requests are sent only while the connection is alive.
  if (display_->alive()) xcb_xfixes_select_cursor_input(display_->connection(), display_->root(), 0);
}

bool CursorMonitor::handleEvent(const xcb_generic_event_t* event) {
  // Masking with 0x7f clears the bit marking events sent with SendEvent, so those match as well.
  if ((event->response_type & 0x7f) != display_->xfixesEventBase() + XCB_XFIXES_CURSOR_NOTIFY) return false;
  changed_ = true;
  return true;
}

bool CursorMonitor::takeChangedShape(proto::internal::MouseCursor* out) {
  if (!changed_) return false;
  // The flag is cleared first, so a failed fetch or a rejected image is not retried until the next
  // notify.
  changed_ = false;
  xcb_connection_t* connection = display_->connection();
  xcb_xfixes_get_cursor_image_reply_t* reply =
      xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr);
  if (!reply) return false;
  const int width = reply->width, height = reply->height;
  bool ok = true;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
    LOG(WARNING) << "Not sending a cursor shape of " << width << "x" << height;
    ok = false;
  } else if (xcb_xfixes_get_cursor_image_cursor_image_length(reply) < width * height) {
    LOG(WARNING) << "The X server sent a cursor image shorter than its size";
    ok = false;
  } else if (haveLast_ && reply->cursor_serial == lastSerial_) {
    // The same cursor again (a notify for a window with an equal cursor).
    ok = false;
  }
  if (!ok) {
    free(reply);
    return false;
  }
  lastSerial_ = reply->cursor_serial;
  haveLast_ = true;

  const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply);
  std::string data(static_cast<size_t>(width) * height * 4, '\0');
  for (int i = 0; i < width * height; ++i) {
    const uint32_t pixel = argb[i];
    const uint32_t alpha = pixel >> 24;
    uint32_t red = (pixel >> 16) & 0xff, green = (pixel >> 8) & 0xff, blue = pixel & 0xff;
    // XFixes gives premultiplied colours; the peer draws straight alpha.
    if (alpha == 0) {
      red = green = blue = 0;
    } else if (alpha < 255) {
      // Unpremultiplies with rounding: red 64 at alpha 128 gives (16320 + 64) / 128 = 128.
      // Channels above alpha would pass 255, hence the clamp.
      red = std::min<uint32_t>(255, (red * 255 + alpha / 2) / alpha);
      green = std::min<uint32_t>(255, (green * 255 + alpha / 2) / alpha);
      blue = std::min<uint32_t>(255, (blue * 255 + alpha / 2) / alpha);
    }
    data[i * 4 + 0] = static_cast<char>(blue);
    data[i * 4 + 1] = static_cast<char>(green);
    data[i * 4 + 2] = static_cast<char>(red);
    data[i * 4 + 3] = static_cast<char>(alpha);
  }
  out->set_width(width);
  out->set_height(height);
  // The hotspot is clamped to lie inside the image.
  out->set_hotspot_x(std::min<int>(reply->xhot, width - 1));
  out->set_hotspot_y(std::min<int>(reply->yhot, height - 1));
  out->set_data(std::move(data));
  free(reply);
  return true;
}

std::pair<int, int> CursorMonitor::position() {
  xcb_connection_t* connection = display_->connection();
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, display_->root()), nullptr);
  // A failed query yields 0,0, the same as the top-left corner.
  if (!reply) return {0, 0};
  const std::pair<int, int> where{reply->root_x, reply->root_y};
  free(reply);
  return where;
}

}  // namespace desktop
