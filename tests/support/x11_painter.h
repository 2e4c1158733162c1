// Draws known content on a test's X screen (a test::XvfbServer) with plain
// xcb, on a connection of its own, so capture, damage, cursor and input tests
// can say which colour must be where. Colours are 0xRRGGBB; on the usual
// depth-24 TrueColor screen that is also the pixel value, and in memory the
// bytes read B, G, R, X.
//
// Thread: the test's thread. Owner: the test; it must go before the server.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

namespace test {

class X11Painter {
 public:
  // Connects to |display| (":N"); null when it cannot.
  static std::unique_ptr<X11Painter> open(const std::string& display);
  ~X11Painter();
  X11Painter(const X11Painter&) = delete;
  X11Painter& operator=(const X11Painter&) = delete;

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return screen_->root; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }

  // Fills a rectangle of the root window with |rgb|.
  void fill(int x, int y, int width, int height, uint32_t rgb);
  // Fills a rectangle of the root window with patternColour(), pixel by
  // pixel (every pixel of a region differs from its neighbours).
  void drawPattern(int x, int y, int width, int height);
  // The colour drawPattern() puts at root (x, y).
  static uint32_t patternColour(int x, int y);

  // A mapped override-redirect window (no window manager needed) whose
  // background is |rgb|; it stays until closeWindow() or the painter goes.
  xcb_window_t openWindow(int x, int y, int width, int height, uint32_t rgb);
  void closeWindow(xcb_window_t window);

  // The colour the server shows at root (x, y) (0xRRGGBB), read back.
  uint32_t pixelAt(int x, int y);

  // Round trip: everything drawn so far is on the screen.
  void sync();

 private:
  X11Painter(xcb_connection_t* connection, xcb_screen_t* screen);

  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
};

}  // namespace test
