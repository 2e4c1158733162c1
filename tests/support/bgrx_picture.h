// Synthetic desktop pictures for the video tests and benchmarks: flat
// colours, a test pattern of bars and gradients, and text-like strokes (the
// hardest case for a video codec: thin high-contrast edges).
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/video_frame.h"

namespace test {

enum class Picture { kSolid, kPattern, kText, kNoise };
std::string pictureName(Picture picture);

// A BGRX picture whose unused byte is 0 (as X11 leaves it).
class BgrxPicture {
 public:
  BgrxPicture(int width, int height) : width_(width), height_(height), pixels_(size_t(width) * height * 4, 0) {}
  void fill(Picture picture, uint32_t seed);
  // Paints |rect| with |picture| drawn with |seed| (the rest stays).
  void paint(const video::Rect& rect, Picture picture, uint32_t seed);
  void set(int x, int y, uint8_t b, uint8_t g, uint8_t r);
  video::FrameView view() const { return {pixels_.data(), width_, height_, width_ * 4}; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  std::vector<uint8_t> pixels_;
};

}  // namespace test
