// Reading a window's picture in rendering tests.
#pragma once

#include <cstdlib>
#include <utility>
#include <vector>

#include "ui/testing.h"

namespace test {

inline int alphaOf(ui::Color c) { return static_cast<int>(c >> 24); }
inline int lightness(ui::Color c) {
  int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return (r * 299 + g * 587 + b * 114) / 1000;
}
// Opaque and every channel within |tolerance| of |want|.
inline bool near(ui::Color c, ui::Color want, int tolerance = 10) {
  if (alphaOf(c) < 250) return false;
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((c >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > tolerance) {
      return false;
    }
  }
  return true;
}

// Runs of dark pixels (lightness below |threshold|) along row |y| from x0 up
// to x1 (exclusive): [first x, end x) of each.
inline std::vector<std::pair<int, int>> darkRuns(const ui::testing::Picture& p, int y, int x0, int x1,
                                                 int threshold = 128) {
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = x0; x < x1; ++x) {
    bool dark = alphaOf(p.at(x, y)) > 128 && lightness(p.at(x, y)) < threshold;
    if (dark && start < 0) start = x;
    if (!dark && start >= 0) {
      runs.emplace_back(start, x);
      start = -1;
    }
  }
  if (start >= 0) runs.emplace_back(start, x1);
  return runs;
}

}  // namespace test
