/*
 * Tests the screen capturer against an Xvfb server: a separate painter connection draws fills,
 * patterns and windows, the capturer on its own X11Display learns of them as damage, and capture()
 * copies the screen into a shared buffer and returns the changed rectangles. The fixture's helpers
 * keep the needed order: sync the painter so its drawing reached the server, dispatch the
 * capturer's display so damage events are read, capture, then sync and dispatch again. Tile
 * merging is tested on its own with plain tile grids and no server.
 */
#include "desktop/screen_capturer.h"

#include <unistd.h>
#include <xcb/randr.h>

#include <gtest/gtest.h>

#include "desktop/x11_display.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_painter.h"
#include "tests/support/xvfb_server.h"

namespace desktop {
namespace {

using video::Rect;

// 0xRRGGBB at (x, y) of a BGRX view.
uint32_t colourAt(const video::FrameView& view, int x, int y) {
  // The view's bytes run blue, green, red, unused, so the bytes 0x40, 0x30, 0x20 give 0x203040.
  const uint8_t* p = view.pixel(x, y);
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Rects are half-open: a point at x == r.right() or y == r.bottom() lies outside.
bool covers(const std::vector<Rect>& rects, int x, int y) {
  for (const Rect& r : rects) {
    if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom()) return true;
  }
  return false;
}

// A screen whose size is no multiple of the tiles, so edge tiles are short.
class ScreenCapturerTest : public ::testing::Test {
 protected:
  // 330 is ten 32-pixel tiles plus 10, and 210 is six tiles plus 18, so the last column is 10 wide
  // and the last row 18 high.
  static constexpr int kWidth = 330, kHeight = 210;

  void SetUp() override {
    ASSERT_TRUE(xvfb_.start());
    painter_ = test::X11Painter::open(xvfb_.display());
    ASSERT_TRUE(painter_);
    std::string error;
    display_ = X11Display::open(xvfb_.display().c_str(), &error);
    ASSERT_TRUE(display_) << error;
    capturer_ = ScreenCapturer::create(display_.get(), &error);
    ASSERT_TRUE(capturer_) << error;
    // Only damage says what to look at, unless a test asks otherwise.
    capturer_->setFullCompareInterval(std::chrono::hours(1));
  }

  // Waits until the capturer has heard of a drawing.
  bool waitForDamage() {
    // Without this sync the fill may still sit in the painter's output queue, and no damage would
    // arrive before the wait times out.
    painter_->sync();
    return test::waitUntil([&] {
      // Damage reaches the capturer only through its display's event dispatch; hasPendingDamage
      // would stay false without it.
      display_->dispatch();
      return capturer_->hasPendingDamage();
    });
  }

  // Captures what is there now and settles: nothing pending afterwards.
  std::vector<Rect> captureNow() {
    // The painter's requests must reach the server before the grab, or the capture misses them.
    painter_->sync();
    std::vector<Rect> changed;
    EXPECT_TRUE(capturer_->capture(&changed));
    // The sync and dispatch read the damage events already queued, so a later hasPendingDamage
    // reflects only newer drawings.
    display_->sync();
    display_->dispatch();
    return changed;
  }

  test::XvfbServer xvfb_{test::XvfbServer::Options{kWidth, kHeight, 24}};
  std::unique_ptr<test::X11Painter> painter_;
  std::unique_ptr<X11Display> display_;
  std::unique_ptr<ScreenCapturer> capturer_;
};

TEST_F(ScreenCapturerTest, FirstCaptureIsTheWholeScreenWithTheDrawnColours) {
  painter_->fill(0, 0, kWidth, kHeight, 0x203040);
  painter_->fill(10, 20, 50, 40, 0xff0000);
  painter_->fill(kWidth - 7, kHeight - 3, 7, 3, 0x00ff00);
  painter_->drawPattern(100, 100, 64, 64);
  painter_->sync();
  // Drawing before the first capture is already pending damage, but no buffer exists until a
  // capture makes one.
  EXPECT_TRUE(capturer_->hasPendingDamage());
  EXPECT_EQ(capturer_->buffer(), nullptr);

  const std::vector<Rect> changed = captureNow();
  EXPECT_EQ(changed, (std::vector<Rect>{Rect{0, 0, kWidth, kHeight}}));
  // bufferReplaced reports a new buffer once and then resets.
  EXPECT_TRUE(capturer_->bufferReplaced());
  EXPECT_FALSE(capturer_->bufferReplaced());
  ASSERT_NE(capturer_->buffer(), nullptr);
  const video::FrameView view = capturer_->buffer()->view();
  ASSERT_EQ(view.width, kWidth);
  ASSERT_EQ(view.height, kHeight);
  EXPECT_EQ(colourAt(view, 0, 0), 0x203040u);
  EXPECT_EQ(colourAt(view, 10, 20), 0xff0000u);
  // The fill at 10,20 of 50x40 covers x 10 to 59 and y 20 to 59, so 59,59 is red and 60,59 is
  // background.
  EXPECT_EQ(colourAt(view, 59, 59), 0xff0000u);
  EXPECT_EQ(colourAt(view, 60, 59), 0x203040u);
  EXPECT_EQ(colourAt(view, kWidth - 1, kHeight - 1), 0x00ff00u);
  // The green fill starts at kWidth - 7 = 323; 322 is just outside it.
  EXPECT_EQ(colourAt(view, kWidth - 8, kHeight - 1), 0x203040u);
  for (const auto& [x, y] : {std::pair{100, 100}, {163, 163}, {131, 117}, {100, 163}}) {
    EXPECT_EQ(colourAt(view, x, y), test::X11Painter::patternColour(x, y)) << x << "," << y;
  }

  // The service's read-only mapping shows the same picture.
  std::string error;
  auto mapped = MappedFrame::map(dup(capturer_->buffer()->fd()), &error);
  ASSERT_TRUE(mapped) << error;
  EXPECT_EQ(colourAt(mapped->view(), 10, 20), 0xff0000u);
  // The first capture gives the buffer sequence 1.
  EXPECT_EQ(mapped->sequence(), 1u);
}

TEST_F(ScreenCapturerTest, AChangeInACornerIsReportedThereOnly) {
  painter_->fill(0, 0, kWidth, kHeight, 0x000000);
  captureNow();
  EXPECT_TRUE(capturer_->bufferReplaced());
  EXPECT_FALSE(capturer_->hasPendingDamage());

  // Bottom right: the short edge tiles (x from 320, y from 192).
  painter_->fill(kWidth - 20, kHeight - 15, 20, 15, 0x3366ff);
  ASSERT_TRUE(waitForDamage());
  std::vector<Rect> changed = captureNow();
  ASSERT_FALSE(changed.empty());
  for (const Rect& rect : changed) {
    // The fill starts at x 310, inside the tile from 288, and at y 195, inside the row from 192;
    // the bound allows one tile more above.
    EXPECT_TRUE(Rect({288, 160, kWidth - 288, kHeight - 160}).contains(rect))
        << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
  }
  EXPECT_TRUE(covers(changed, kWidth - 20, kHeight - 15));
  EXPECT_TRUE(covers(changed, kWidth - 1, kHeight - 1));
  EXPECT_FALSE(capturer_->bufferReplaced());
  const video::FrameView view = capturer_->buffer()->view();
  EXPECT_EQ(colourAt(view, kWidth - 1, kHeight - 1), 0x3366ffu);
  // Pixel 309 lies in a recaptured tile but outside the fill, so it keeps the earlier black.
  EXPECT_EQ(colourAt(view, kWidth - 21, kHeight - 1), 0u);

  // Top left, several pieces at once: each reported, nothing in between.
  painter_->fill(0, 0, 5, 5, 0xffffff);
  painter_->fill(200, 40, 10, 10, 0xffffff);
  ASSERT_TRUE(waitForDamage());
  changed = captureNow();
  EXPECT_TRUE(covers(changed, 0, 0));
  // 209,49 is the last pixel of the 10x10 fill at 200,40.
  EXPECT_TRUE(covers(changed, 209, 49));
  // 100,20 lies between the two pieces, in an untouched tile, so the pieces are not merged into
  // one large rect.
  EXPECT_FALSE(covers(changed, 100, 20));
  EXPECT_FALSE(covers(changed, kWidth - 1, kHeight - 1));
  EXPECT_EQ(colourAt(capturer_->buffer()->view(), 205, 45), 0xffffffu);
}

TEST_F(ScreenCapturerTest, NothingDrawnOrTheSamePixelsRedrawnReportsNothing) {
  painter_->fill(0, 0, kWidth, kHeight, 0x808080);
  captureNow();
  EXPECT_FALSE(capturer_->hasPendingDamage());
  EXPECT_TRUE(captureNow().empty());
  EXPECT_FALSE(capturer_->hasPendingDamage());

  // Damage without a difference: programs repaint what is there.
  painter_->fill(40, 40, 100, 100, 0x808080);
  ASSERT_TRUE(waitForDamage());
  // Damage only marks where to look; the pixels are compared, and equal ones are not reported.
  EXPECT_TRUE(captureNow().empty());
  EXPECT_FALSE(capturer_->hasPendingDamage());

  // The periodic full compare grabs the screen again, and finds no
  // difference either.
  const uint64_t sequence = capturer_->buffer()->sequence();
  // An interval of zero makes the next capture a full compare.
  capturer_->setFullCompareInterval(std::chrono::milliseconds(0));
  EXPECT_TRUE(captureNow().empty());
  // The full compare grabs again, so the sequence rises by one even though no rect is reported.
  EXPECT_EQ(capturer_->buffer()->sequence(), sequence + 1);
}

TEST_F(ScreenCapturerTest, WindowsOnTheRootAreCaptured) {
  painter_->fill(0, 0, kWidth, kHeight, 0x000000);
  captureNow();
  // The 40x30 window at 64,64 covers x 64 to 103 and y 64 to 93, hence the checks at 64,64 and
  // 103,93.
  const xcb_window_t window = painter_->openWindow(64, 64, 40, 30, 0xabcdef);
  ASSERT_TRUE(waitForDamage());
  const std::vector<Rect> changed = captureNow();
  EXPECT_TRUE(covers(changed, 64, 64));
  EXPECT_TRUE(covers(changed, 103, 93));
  EXPECT_FALSE(covers(changed, 0, 0));
  EXPECT_EQ(colourAt(capturer_->buffer()->view(), 80, 80), 0xabcdefu);
  painter_->closeWindow(window);
  ASSERT_TRUE(waitForDamage());
  EXPECT_TRUE(covers(captureNow(), 80, 80));
  EXPECT_NE(colourAt(capturer_->buffer()->view(), 80, 80), 0xabcdefu);
}

// Xvfb takes RandR size changes up to its framebuffer's size once its one
// CRTC is off; the smaller root makes a new buffer, sent whole.
TEST_F(ScreenCapturerTest, AResizedRootGetsANewBufferAndIsSentWhole) {
  painter_->fill(0, 0, kWidth, kHeight, 0x112233);
  captureNow();
  EXPECT_TRUE(capturer_->bufferReplaced());
  EXPECT_FALSE(capturer_->hasPendingDamage());

  xcb_connection_t* connection = painter_->connection();
  xcb_randr_get_screen_resources_current_reply_t* resources = xcb_randr_get_screen_resources_current_reply(
      connection, xcb_randr_get_screen_resources_current(connection, painter_->root()), nullptr);
  ASSERT_TRUE(resources);
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources);
  for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(resources); ++i) {
    // Each CRTC gets no mode and no outputs, which switches it off so that Xvfb takes the size
    // change.
    free(xcb_randr_set_crtc_config_reply(
        connection,
        xcb_randr_set_crtc_config(connection, crtcs[i], XCB_CURRENT_TIME, resources->config_timestamp, 0, 0, XCB_NONE,
                                  XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
        nullptr));
  }
  free(resources);
  xcb_generic_error_t* error =
      xcb_request_check(connection, xcb_randr_set_screen_size_checked(connection, painter_->root(), 200, 100, 53, 26));
  ASSERT_EQ(error, nullptr) << int(error->error_code);
  // The capturer sees the size change as pending damage before anything is drawn on the smaller
  // root.
  ASSERT_TRUE(test::waitUntil([&] {
    display_->dispatch();
    return capturer_->hasPendingDamage();
  }));
  painter_->fill(0, 0, 200, 100, 0x445566);
  const std::vector<Rect> changed = captureNow();
  EXPECT_EQ(changed, (std::vector<Rect>{Rect{0, 0, 200, 100}}));
  EXPECT_TRUE(capturer_->bufferReplaced());
  ASSERT_EQ(capturer_->buffer()->width(), 200);
  ASSERT_EQ(capturer_->buffer()->height(), 100);
  EXPECT_EQ(colourAt(capturer_->buffer()->view(), 199, 99), 0x445566u);
  std::string mapError;
  auto mapped = MappedFrame::map(dup(capturer_->buffer()->fd()), &mapError);
  ASSERT_TRUE(mapped) << mapError;
  EXPECT_EQ(mapped->view().width, 200);

  // And it goes on from there as usual.
  painter_->fill(0, 0, 10, 10, 0xffffff);
  ASSERT_TRUE(waitForDamage());
  // The 10x10 fill lies in one tile, so exactly one 32x32 rect comes back, and the buffer is kept
  // because the size did not change.
  EXPECT_EQ(captureNow(), (std::vector<Rect>{Rect{0, 0, 32, 32}}));
  EXPECT_FALSE(capturer_->bufferReplaced());
}

TEST(ScreenCapturerTiles, MergeIntoAShortListOfRects) {
  struct Case {
    const char* name;
    int columns, rows, width, height;
    std::vector<uint8_t> tiles;
    std::vector<Rect> expected;
  };
  // Tiles are row-major, columns by rows, with 1 for a changed tile; rects are clipped to width
  // and height.
  const Case cases[] = {
      {"none", 3, 2, 96, 64, {0, 0, 0, 0, 0, 0}, {}},
      {"one", 3, 2, 96, 64, {0, 0, 0, 0, 1, 0}, {{32, 32, 32, 32}}},
      {"a row run", 3, 2, 96, 64, {1, 1, 1, 0, 0, 0}, {{0, 0, 96, 32}}},
      {"a block", 3, 2, 96, 64, {0, 1, 1, 0, 1, 1}, {{32, 0, 64, 64}}},
      {"an L", 3, 2, 96, 64, {1, 0, 0, 1, 1, 0}, {{0, 0, 32, 32}, {0, 32, 64, 32}}},
      {"two apart", 3, 1, 96, 32, {1, 0, 1}, {{0, 0, 32, 32}, {64, 0, 32, 32}}},
      {"clipped at the edges", 3, 2, 70, 40, {0, 0, 1, 0, 0, 1}, {{64, 0, 6, 40}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(ScreenCapturer::tilesToRects(test.tiles, test.columns, test.rows, test.width, test.height),
              test.expected);
  }

  // A checkerboard of 1920x1080: far more pieces than allowed; merged, the
  // list is short and still covers every changed tile.
  const int columns = 60, rows = 34;
  // 60 columns of 32 make 1920, and 34 rows make 1088, so the last row is cut to 24 pixels by the
  // 1080 height.
  std::vector<uint8_t> board(columns * rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) board[r * columns + c] = (r + c) % 2;
  }
  const auto merged = ScreenCapturer::tilesToRects(board, columns, rows, 1920, 1080);
  EXPECT_LE(merged.size(), ScreenCapturer::kMaxRects);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (board[r * columns + c]) {
        // Each changed tile is checked at its top-left pixel.
        EXPECT_TRUE(covers(merged, c * 32, std::min(r * 32, 1079))) << c << "," << r;
      }
    }
  }
  // Merging must not produce rects that reach past the screen.
  for (const Rect& rect : merged) EXPECT_TRUE(Rect({0, 0, 1920, 1080}).contains(rect));
}

}  // namespace
}  // namespace desktop
