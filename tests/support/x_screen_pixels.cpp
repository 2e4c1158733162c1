/*
 * Reads the root window of the display's first screen into a buffer of 0xRRGGBB values, one band
 * at a time through GetImage. The connection and each reply are held by unique_ptrs, so every
 * return path closes or frees them.
 */
#include "tests/support/x_screen_pixels.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace test {
namespace {

// xcb replies are allocated with malloc, so they are released with free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

}  // namespace

bool readXScreen(const std::string& display, XScreenPixels* pixels, std::string* why) {
  std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display.c_str(), nullptr));
  // xcb_connect returns a connection in an error state rather than null, so this check and the
  // later disconnect both work on it.
  if (xcb_connection_has_error(connection.get())) {
    if (why) *why = "cannot open display " + display;
    return false;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data;
  if (screen->root_depth != 24 && screen->root_depth != 32) {
    if (why) *why = "display " + display + " has depth " + std::to_string(screen->root_depth);
    return false;
  }
  const int width = screen->width_in_pixels;
  const int height = screen->height_in_pixels;
  pixels->width = width;
  pixels->height = height;
  pixels->rgb.assign(static_cast<size_t>(width) * height, 0);
  // Row bands keep each reply well under the server's request size limit.
  constexpr int kBand = 64;
  for (int top = 0; top < height; top += kBand) {
    const int rows = std::min(kBand, height - top);
    std::unique_ptr<xcb_get_image_reply_t, FreeDeleter> reply(xcb_get_image_reply(
        connection.get(),
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, static_cast<int16_t>(top),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(rows), ~0u),
        nullptr));
    // 24-bit screens come as 32 bits per pixel, BGRX on little-endian X.
    if (!reply || xcb_get_image_data_length(reply.get()) < width * rows * 4) {
      if (why) *why = "cannot read the pixels of display " + display;
      return false;
    }
    // The length check above makes sure every row read here lies inside the reply's data.
    const uint8_t* data = xcb_get_image_data(reply.get());
    for (int row = 0; row < rows; ++row) {
      const uint8_t* source = data + static_cast<size_t>(row) * width * 4;
      uint32_t* line = pixels->rgb.data() + static_cast<size_t>(top + row) * width;
      for (int x = 0; x < width; ++x) {
        // The bytes of each pixel are B, G, R; the fourth is dropped.
        line[x] = (uint32_t(source[x * 4 + 2]) << 16) | (uint32_t(source[x * 4 + 1]) << 8) | source[x * 4];
      }
    }
  }
  return true;
}

}  // namespace test
