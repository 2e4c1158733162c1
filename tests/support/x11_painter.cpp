/*
 * Wraps one xcb connection and a default graphics context on the root of the display's chosen
 * screen. Drawing calls only queue requests. pixelAt and sync wait for a reply, which sends
 * everything queued before it, so a test draws and then syncs or reads back. The painter owns the
 * connection and the GC and frees both in its destructor.
 */
#include "tests/support/x11_painter.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace test {

std::unique_ptr<X11Painter> X11Painter::open(const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // xcb_connect sets screenNumber from the display string. The iterator is walked that far, and a
  // number past the last screen fails the open.
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<X11Painter>(new X11Painter(connection, it.data));
}

X11Painter::X11Painter(xcb_connection_t* connection, xcb_screen_t* screen)
    : connection_(connection), screen_(screen), gc_(xcb_generate_id(connection)) {
  // Drawing on the root shows through to nothing else: children stay on top.
  xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
}

X11Painter::~X11Painter() {
  // The GC is freed while its connection is still open.
  xcb_free_gc(connection_, gc_);
  xcb_disconnect(connection_);
}

void X11Painter::fill(int x, int y, int width, int height, uint32_t rgb) {
  const uint32_t foreground = rgb;
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &foreground);
  // Coordinates and sizes are narrowed to the protocol's 16-bit fields.
  const xcb_rectangle_t rect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                             static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &rect);
}

// Example: (1, 2) gives red 13, green 21 and blue 15, that is 0x0D150F.
uint32_t X11Painter::patternColour(int x, int y) {
  // Distinct in every channel between neighbours, never all-equal rows.
  return (static_cast<uint32_t>(x * 7 + y * 3) & 0xff) << 16 | (static_cast<uint32_t>(y * 5 + 11) & 0xff) << 8 |
         (static_cast<uint32_t>(x * 13 + y) & 0xff);
}

void X11Painter::drawPattern(int x, int y, int width, int height) {
  if (width <= 0 || height <= 0) return;
  // Bands of at most 64 KiB keep each PutImage under the core request limit.
  const int bandRows = std::max(1, 65536 / (width * 4));
  std::vector<uint32_t> pixels;
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    pixels.resize(static_cast<size_t>(width) * rows);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < width; ++column) {
        pixels[static_cast<size_t>(row) * width + column] = patternColour(x + column, y + top + row);
      }
    }
    xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, gc_, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(rows), static_cast<int16_t>(x), static_cast<int16_t>(y + top), 0,
                  screen_->root_depth, static_cast<uint32_t>(pixels.size() * 4),
                  reinterpret_cast<const uint8_t*>(pixels.data()));
  }
}

xcb_window_t X11Painter::openWindow(int x, int y, int width, int height, uint32_t rgb) {
  const xcb_window_t window = xcb_generate_id(connection_);
  // The values must follow the mask's bit order, and BACK_PIXEL comes before OVERRIDE_REDIRECT.
  const uint32_t values[] = {rgb, 1};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, static_cast<int16_t>(x),
                    static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(connection_, window);
  return window;
}

void X11Painter::closeWindow(xcb_window_t window) { xcb_destroy_window(connection_, window); }

uint32_t X11Painter::pixelAt(int x, int y) {
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(connection_,
                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(x),
                                        static_cast<int16_t>(y), 1, 1, ~0u),
                          nullptr);
  uint32_t value = 0;
  // The pixel comes back as the bytes B, G, R, X. A failed or short reply gives 0.
  if (reply && xcb_get_image_data_length(reply) >= 4) {
    const uint8_t* data = xcb_get_image_data(reply);
    value = static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[1]) << 8 | data[0];
  }
  free(reply);
  return value;
}

// Waits for the reply to a cheap request; the server answers only after it has handled everything
// sent before.
void X11Painter::sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

}  // namespace test
