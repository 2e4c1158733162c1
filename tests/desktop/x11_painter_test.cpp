#include "tests/support/x11_painter.h"

#include <gtest/gtest.h>

#include "tests/support/xvfb_server.h"

namespace test {
namespace {

// The painter is what the desktop tests trust to put known colours on the
// screen; read them back through the server to be sure they land.
TEST(X11Painter, DrawsColoursPatternsAndWindows) {
  XvfbServer xvfb(XvfbServer::Options{320, 200, 24});
  ASSERT_TRUE(xvfb.start());
  auto painter = X11Painter::open(xvfb.display());
  ASSERT_TRUE(painter);
  EXPECT_EQ(painter->width(), 320);
  EXPECT_EQ(painter->height(), 200);

  painter->fill(0, 0, 320, 200, 0x102030);
  painter->fill(10, 20, 5, 5, 0xff8000);
  painter->drawPattern(100, 50, 40, 30);
  painter->sync();
  EXPECT_EQ(painter->pixelAt(0, 0), 0x102030u);
  EXPECT_EQ(painter->pixelAt(10, 20), 0xff8000u);
  EXPECT_EQ(painter->pixelAt(14, 24), 0xff8000u);
  EXPECT_EQ(painter->pixelAt(15, 24), 0x102030u);
  for (const auto& [x, y] : {std::pair{100, 50}, {139, 79}, {117, 63}}) {
    EXPECT_EQ(painter->pixelAt(x, y), X11Painter::patternColour(x, y)) << x << "," << y;
  }
  EXPECT_NE(X11Painter::patternColour(1, 0), X11Painter::patternColour(0, 0));
  EXPECT_NE(X11Painter::patternColour(0, 1), X11Painter::patternColour(0, 0));

  const xcb_window_t window = painter->openWindow(200, 100, 50, 40, 0x00ff00);
  painter->sync();
  EXPECT_EQ(painter->pixelAt(200, 100), 0x00ff00u);
  EXPECT_EQ(painter->pixelAt(249, 139), 0x00ff00u);
  painter->closeWindow(window);
  painter->sync();
  // The root's own background shows again (what was drawn there is gone).
  EXPECT_NE(painter->pixelAt(200, 100), 0x00ff00u);
}

}  // namespace
}  // namespace test
