// An X screen's pixels (tests/support/x_screen_pixels.h) as a QImage, for
// the tools and programs that save or show them. Header only, so the
// support library itself stays free of Qt.
#pragma once

#include <QImage>

#include "tests/support/x_screen_pixels.h"

namespace test {

inline QImage toImage(const XScreenPixels& pixels) {
  QImage picture(pixels.width, pixels.height, QImage::Format_RGB32);
  for (int y = 0; y < pixels.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < pixels.width; ++x) line[x] = 0xff000000u | pixels.at(x, y);
  }
  return picture;
}

}  // namespace test
