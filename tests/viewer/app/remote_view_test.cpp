// The remote screen in a real session window: the picture painted matches
// the Picture given, at fit scale and pixel for pixel, and clicks, moves and
// the wheel reach the core in the picture's pixels.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "tests/viewer/app/viewer_harness.h"
#include "viewer/app/remote_area.h"
#include "viewer/app/remote_view.h"

namespace {

using viewer::ui::RemoteView;
using viewer::ui::ScaleMode;

// Four solid quarters: what a probe finds tells which quarter it hit.
constexpr uint32_t kTopLeft = 0xd02020, kTopRight = 0x2040e0, kBottomLeft = 0x20b040, kBottomRight = 0xf0c020;
// The halves come from integer division, so for width 400 columns 0–199 are left; with an odd size
// the extra column falls on the right or bottom half.
uint32_t quarters(int x, int y, int width, int height) {
  if (y < height / 2) return x < width / 2 ? kTopLeft : kTopRight;
  return x < width / 2 ? kBottomLeft : kBottomRight;
}

// A colour unique to each pixel of a picture up to 4096 x 4096.
uint32_t coordinates(int x, int y) {
  // Bits 16–23 hold x's low byte and bits 8–15 hold y's low byte. Bits 4–7 hold x>>8 and bits 0–3
  // hold y>>8, so each coordinate gets 12 bits. Example: (300, 250) gives 0x2c, 0xfa and (1<<4)|0,
  // which is 0x2cfa10.
  return (static_cast<uint32_t>(x & 0xff) << 16) | (static_cast<uint32_t>(y & 0xff) << 8) |
         static_cast<uint32_t>(((x >> 8) << 4) | (y >> 8));
}

// The alpha byte is masked off so grabbed pixels compare equal to the 24-bit colours used to build
// pictures.
uint32_t rgbAt(const QImage& image, QPoint at) { return image.pixel(at) & 0xffffff; }

// Each test gets a session window from the harness at 900x640, so fit scale and scroll ranges come
// from a known viewport.
class RemoteViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = harness_.open();
    ASSERT_NE(window_, nullptr);
    window_->resize(900, 640);
    test::settle();
    view_ = window_->remoteView();
    control_ = harness_.sessions.control();
  }
  // Delivers a picture as the core would, then settles so the view has taken it before the checks.
  void showPicture(std::shared_ptr<const viewer::Picture> picture) {
    harness_.sessions.observer()->onPicture(std::move(picture));
    test::settle();
  }
  // Matches the action's exact text, & mnemonic included. ADD_FAILURE does not stop the test, so
  // callers ASSERT on the null it returns.
  QAction* actionNamed(const char* text) {
    for (QAction* action : window_->findChildren<QAction*>()) {
      if (action->text() == QString::fromUtf8(text)) return action;
    }
    ADD_FAILURE() << "no action " << text;
    return nullptr;
  }

  test::ViewerHarness harness_;
  viewer::ui::SessionWindow* window_ = nullptr;
  RemoteView* view_ = nullptr;
  std::shared_ptr<test::ControlCalls> control_;
};

TEST_F(RemoteViewTest, AtFitScaleThePictureFillsTheViewWithItsAspectKept) {
  const int width = 400, height = 200;
  showPicture(test::makePicture(width, height, [&](int x, int y) { return quarters(x, y, width, height); }));
  ASSERT_EQ(view_->pictureSize(), QSize(width, height));

  // The view is the whole viewport at fit scale, without scroll bars.
  EXPECT_EQ(view_->size(), window_->remoteArea()->viewport()->size());
  // Fit scale is the smaller of the two ratios, and the picture is centred. Example: for an
  // 880x560 view, scale = min(2.2, 2.8) = 2.2, the picture is 880x440 and its top is (560-440)/2 =
  // 60.
  const double scale = std::min(view_->width() / double(width), view_->height() / double(height));
  const QRectF shown((view_->width() - width * scale) / 2, (view_->height() - height * scale) / 2, width * scale,
                     height * scale);
  EXPECT_NEAR(view_->pictureRect().left(), shown.left(), 0.01);
  EXPECT_NEAR(view_->pictureRect().width(), shown.width(), 0.01);

  const QImage grabbed = view_->grab().toImage();
  const struct {
    double fx, fy;
    uint32_t rgb;
  } probes[] = {{0.25, 0.25, kTopLeft},     {0.75, 0.25, kTopRight}, {0.25, 0.75, kBottomLeft},
                {0.75, 0.75, kBottomRight}, {0.02, 0.03, kTopLeft},  {0.98, 0.97, kBottomRight}};
  // The probes at 0.02/0.03 and 0.98/0.97 sit close to the picture's edges, so an offset or
  // stretch of a few pixels would land them in the wrong quarter.
  for (const auto& probe : probes) {
    const QPoint at(static_cast<int>(shown.left() + probe.fx * shown.width()),
                    static_cast<int>(shown.top() + probe.fy * shown.height()));
    EXPECT_EQ(rgbAt(grabbed, at), probe.rgb) << "at " << at.x() << "," << at.y();
  }
  // Beside the picture (the window is wider than 2:1 is tall, or taller):
  // the dark band, not stretched picture.
  const QPoint beside = shown.top() > 1 ? QPoint(view_->width() / 2, static_cast<int>(shown.top()) / 2)
                                        : QPoint(static_cast<int>(shown.left()) / 2, view_->height() / 2);
  // At the picture's exact aspect there is no band, and the probe point above would lie on the
  // picture.
  ASSERT_TRUE(shown.top() > 1 || shown.left() > 1) << "the view has the picture's aspect; no band to probe";
  EXPECT_EQ(rgbAt(grabbed, beside), 0x202226u);
}

TEST_F(RemoteViewTest, AtActualSizeEveryPixelIsThePicturesAndTheAreaScrolls) {
  const int width = 1600, height = 1200;
  showPicture(test::makePicture(width, height, coordinates));
  // The text includes the & mnemonic, as the menu stores it.
  QAction* actual = actionNamed("&Actual size");
  ASSERT_NE(actual, nullptr);
  actual->trigger();
  test::settle();
  EXPECT_EQ(harness_.config->scaleMode(), ScaleMode::kActualSize);
  // At actual size the view is as large as the picture, so the area around it scrolls.
  EXPECT_EQ(view_->size(), QSize(width, height));

  QScrollBar* horizontal = window_->remoteArea()->horizontalScrollBar();
  QScrollBar* vertical = window_->remoteArea()->verticalScrollBar();
  // If the ranges were smaller, setValue would clamp, and the offsets below would not be 300 and
  // 250.
  ASSERT_GE(horizontal->maximum(), 300);
  ASSERT_GE(vertical->maximum(), 250);
  horizontal->setValue(300);
  vertical->setValue(250);
  test::settle();

  // What the viewport shows at (x, y) is the picture's (300 + x, 250 + y).
  QWidget* viewport = window_->remoteArea()->viewport();
  const QImage shown = viewport->grab().toImage();
  for (const QPoint at : {QPoint(0, 0), QPoint(10, 20), QPoint(257, 131), QPoint(viewport->width() - 1, 3)}) {
    // Each pixel's colour is unique, so any scale or one-pixel offset would show up as a mismatch.
    EXPECT_EQ(rgbAt(shown, at), coordinates(300 + at.x(), 250 + at.y())) << "at " << at.x() << "," << at.y();
  }
}

TEST_F(RemoteViewTest, AClickAtFitScaleReachesThePicturePixelUnderIt) {
  const int width = 1280, height = 800;
  showPicture(test::makePicture(width, height, [&](int x, int y) { return quarters(x, y, width, height); }));
  const QRectF shown = view_->pictureRect();
  // The scale is read back from the view's own picture rectangle instead of being recomputed from
  // the window size.
  const double scale = shown.width() / width;
  ASSERT_LT(scale, 1.0) << "the window is meant to shrink the picture";

  // The picture pixel a view point covers, worked out here from the
  // picture's place and scale.
  auto under = [&](QPoint at) {
    // floor maps every view point inside a picture pixel's square to that pixel.
    return QPoint(static_cast<int>(std::floor((at.x() - shown.left()) / scale)),
                  static_cast<int>(std::floor((at.y() - shown.top()) / scale)));
  };
  // The .5 aims at the centre of picture pixel (321, 654), so truncating to whole view pixels
  // still falls near it.
  const QPoint click(static_cast<int>(shown.left() + 321.5 * scale), static_cast<int>(shown.top() + 654.5 * scale));
  const QPoint remote = under(click);
  QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, click);
  // One click records a press and then a release, so the last two entries belong to it.
  ASSERT_GE(control_->pointers.size(), 2u);
  const size_t n = control_->pointers.size();
  // The third field is the button mask: 1 while the left button is down, 0 once released.
  EXPECT_EQ(control_->pointers[n - 2], (test::PointerCall{remote.x(), remote.y(), 1}));
  EXPECT_EQ(control_->pointers[n - 1], (test::PointerCall{remote.x(), remote.y(), 0}));
  // Within a picture pixel of where the user aimed.
  EXPECT_NEAR(remote.x(), 321, 2);
  EXPECT_NEAR(remote.y(), 654, 2);

  // The right button's bit, near the picture's far corner.
  const QPoint corner(static_cast<int>(std::ceil(shown.right())) - 1, static_cast<int>(std::ceil(shown.bottom())) - 1);
  const QPoint cornerRemote = under(corner);
  ASSERT_GE(cornerRemote.x(), width - 2);
  QTest::mouseClick(view_, Qt::RightButton, Qt::NoModifier, corner);
  // Mask 4 is the right button. under() may give width or height at the very edge, so the expected
  // values are clamped to the last pixel.
  EXPECT_EQ(control_->pointers[control_->pointers.size() - 2],
            (test::PointerCall{std::min(cornerRemote.x(), width - 1), std::min(cornerRemote.y(), height - 1), 4}));
}

TEST_F(RemoteViewTest, AClickAtActualSizeCountsTheScrollOffset) {
  const int width = 2000, height = 1500;
  showPicture(test::makePicture(width, height, coordinates));
  window_->setScaleMode(ScaleMode::kActualSize);
  test::settle();
  window_->remoteArea()->horizontalScrollBar()->setValue(700);
  window_->remoteArea()->verticalScrollBar()->setValue(400);
  test::settle();

  // The user clicks at (50, 60) of the visible area.
  QWidget* viewport = window_->remoteArea()->viewport();
  // mapFrom turns a viewport point into view coordinates, which include the scroll offset.
  const QPoint atView = view_->mapFrom(viewport, QPoint(50, 60));
  QTest::mouseClick(view_, Qt::LeftButton, Qt::NoModifier, atView);
  ASSERT_GE(control_->pointers.size(), 2u);
  const size_t n = control_->pointers.size();
  // At actual size a picture pixel is the scroll offset plus the viewport point: 700 + 50 = 750,
  // 400 + 60 = 460.
  EXPECT_EQ(control_->pointers[n - 2], (test::PointerCall{750, 460, 1}));
  EXPECT_EQ(control_->pointers[n - 1], (test::PointerCall{750, 460, 0}));
}

TEST_F(RemoteViewTest, MovesBesideThePictureAreNotSentButADragEndsOnItsEdge) {
  const int width = 400, height = 100;  // a wide picture: bands above and below
  showPicture(test::makePicture(width, height, [](int, int) { return 0x808080u; }));
  const QRectF shown = view_->pictureRect();
  ASSERT_GT(shown.top(), 10);

  control_->pointers.clear();
  // This point is halfway up the band above the picture, so it is outside every picture row.
  QTest::mouseMove(view_, QPoint(view_->width() / 2, static_cast<int>(shown.top()) / 2));
  EXPECT_TRUE(control_->pointers.empty()) << "a move above the picture was sent";

  const QPoint inside(static_cast<int>(shown.center().x()), static_cast<int>(shown.center().y()));
  QTest::mousePress(view_, Qt::LeftButton, Qt::NoModifier, inside);
  // Let go above the picture: the PC still hears the release, on the top row.
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::NoModifier, QPoint(inside.x(), 2));
  ASSERT_FALSE(control_->pointers.empty());
  EXPECT_EQ(control_->pointers.back().mask, 0u);
  EXPECT_EQ(control_->pointers.back().y, 0);
}

TEST_F(RemoteViewTest, TheWheelIsSentAtThePointerInPicturePixels) {
  const int width = 640, height = 480;
  showPicture(test::makePicture(width, height, [](int, int) { return 0x808080u; }));
  window_->setScaleMode(ScaleMode::kActualSize);
  test::settle();
  const QPoint at(100, 200);
  // The angle delta of 120 is passed on unchanged; the second event's -240 shows the value is not
  // reduced to single steps.
  QWheelEvent up(QPointF(at), QPointF(view_->mapToGlobal(at)), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_, &up);
  QWheelEvent down(QPointF(at), QPointF(view_->mapToGlobal(at)), QPoint(), QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view_, &down);
  ASSERT_EQ(control_->wheels.size(), 2u);
  EXPECT_EQ(control_->wheels[0], (test::WheelCall{100, 200, 120}));
  EXPECT_EQ(control_->wheels[1], (test::WheelCall{100, 200, -240}));
}

TEST_F(RemoteViewTest, APictureWhoseBytesDoNotMatchItsSizeIsDropped) {
  const int width = 64, height = 32;
  showPicture(test::makePicture(width, height, [](int, int) { return 0x112233u; }));
  auto broken = std::make_shared<viewer::Picture>(*test::makePicture(128, 128, [](int, int) { return 0xffffffu; }));
  // Halving the byte buffer leaves fewer bytes than the stated stride times height.
  broken->bgrx.resize(broken->bgrx.size() / 2);
  showPicture(broken);
  auto narrowStride = std::make_shared<viewer::Picture>(*test::makePicture(128, 128, [](int, int) { return 0u; }));
  // Each row of a 128-pixel picture needs 512 bytes, and a stride of 100 cannot hold one.
  narrowStride->stride = 100;
  showPicture(narrowStride);
  // The last whole picture stays.
  EXPECT_EQ(view_->pictureSize(), QSize(width, height));
  const QImage grabbed = view_->grab().toImage();
  const QPointF center = view_->pictureRect().center();
  EXPECT_EQ(rgbAt(grabbed, center.toPoint()), 0x112233u);
}

TEST_F(RemoteViewTest, TheRemotePointerShapeIsShownAndAnEmptyOneHidesIt) {
  auto cursor = std::make_shared<viewer::CursorImage>();
  cursor->width = 8;
  cursor->height = 8;
  cursor->hotspotX = 3;
  cursor->hotspotY = 4;
  // There are 4 bytes per pixel, all 0xff, so the shape is fully opaque.
  cursor->bgra.assign(8 * 8 * 4, 0xff);
  harness_.sessions.observer()->onCursor(cursor);
  test::settle();
  EXPECT_EQ(view_->cursor().shape(), Qt::BitmapCursor);
  // The cursor's hotspot comes from the CursorImage fields, not from the image's centre.
  EXPECT_EQ(view_->cursor().hotSpot(), QPoint(3, 4));

  auto empty = std::make_shared<viewer::CursorImage>();
  empty->width = 0;
  empty->height = 0;
  harness_.sessions.observer()->onCursor(empty);
  test::settle();
  // A zero-size shape hides the local pointer over the view instead of showing an empty bitmap.
  EXPECT_EQ(view_->cursor().shape(), Qt::BlankCursor);
}

}  // namespace
