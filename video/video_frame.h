// The pixels a desktop session moves around: rectangles of a screen and a
// borrowed view of a 32-bit BGRX picture (X11 ZPixmap depth 24 on a
// little-endian machine: bytes B, G, R, unused).
//
// Plain values: any thread, owned by whoever holds them. A FrameView only
// borrows its pixels; the owner keeps them alive and unchanged while the
// view is used.
#pragma once

#include <algorithm>
#include <cstdint>

namespace video {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;

  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool operator==(const Rect&) const = default;

  bool contains(const Rect& other) const {
    return !other.empty() && other.x >= x && other.y >= y && other.right() <= right() && other.bottom() <= bottom();
  }
  bool intersects(const Rect& other) const { return !intersection(other).empty(); }

  // The common area; an empty Rect when there is none.
  Rect intersection(const Rect& other) const {
    const int left = std::max(x, other.x), top = std::max(y, other.y);
    const int r = std::min(right(), other.right()), b = std::min(bottom(), other.bottom());
    if (r <= left || b <= top) return {};
    return {left, top, r - left, b - top};
  }

  // The smallest Rect holding both; an empty side does not count.
  Rect united(const Rect& other) const {
    if (empty()) return other;
    if (other.empty()) return *this;
    const int left = std::min(x, other.x), top = std::min(y, other.y);
    return {left, top, std::max(right(), other.right()) - left, std::max(bottom(), other.bottom()) - top};
  }

  // Grown outwards to multiples of |n| (the codec's blocks), then clipped to
  // a width x height picture at the origin, whose right and bottom edges need
  // not be multiples of |n|.
  Rect alignedTo(int n, int frame_width, int frame_height) const {
    const Rect frame{0, 0, frame_width, frame_height};
    const Rect inside = intersection(frame);
    if (inside.empty() || n <= 0) return {};
    const int left = (inside.x / n) * n, top = (inside.y / n) * n;
    const int r = ((inside.right() + n - 1) / n) * n, b = ((inside.bottom() + n - 1) / n) * n;
    return Rect{left, top, r - left, b - top}.intersection(frame);
  }
};

struct FrameView {
  const uint8_t* data = nullptr;
  int width = 0, height = 0;
  int stride = 0;  // bytes from one row to the next, at least width * 4

  bool valid() const { return data != nullptr && width > 0 && height > 0 && stride >= width * 4; }
  const uint8_t* pixel(int px, int py) const { return data + static_cast<size_t>(py) * stride + px * 4; }
};

}  // namespace video
