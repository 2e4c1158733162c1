// What an X screen shows, read back through the core protocol (no extension
// needed): for pictures of a test's or the demo's Xvfb screen and for
// probing colours there. Plain xcb, so it needs nothing of Qt.
//
// Plain function; any thread (it opens a connection of its own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct XScreenPixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB, row by row

  uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// The root window of the first screen of |display| (":N"); false with
// |*why| set when the display or its pixels could not be had (only 24- and
// 32-bit screens are read).
bool readXScreen(const std::string& display, XScreenPixels* pixels, std::string* why = nullptr);

}  // namespace test
