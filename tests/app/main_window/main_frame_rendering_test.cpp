// The main window as drawn in its secure state with the password masked:
// rounded corners, the frame along the status bar, the six bullets of the
// password and the lock in the status line.
#include <gtest/gtest.h>

#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/ui/pixels.h"
#include "ui/controls.h"

namespace test {
namespace {

constexpr ui::Color kBorder = 0xFFDCDFE6;
constexpr ui::Color kStatusBar = 0xFFF5F7FA;

class MainFrameRenderingTest : public MainFrameTest {};

TEST_F(MainFrameRenderingTest, SecureWithAMaskedPassword) {
  settings_->setVerifyCode("k7m3p9");
  settings_->setCodeVisibleState(true);
  startLoggedOn();
  frame().showWindow(ui::SW_SHOW);
  processFor(30);
  ui::testing::Picture p = ui::testing::grab(&frame());
  ASSERT_FALSE(p.empty());
  ASSERT_EQ(p.width, 380);
  const int right = p.width - 1, bottom = p.height - 1;

  for (auto [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    EXPECT_EQ(alphaOf(p.at(x, y)), 0) << "corner " << x << "," << y;
  }
  // The frame runs down both sides of the status bar and along its bottom.
  for (int y = p.height - 34; y < p.height - 8; y += 6) {
    EXPECT_TRUE(near(p.at(0, y), kBorder)) << "left edge at " << y << ": " << std::hex << p.at(0, y);
    EXPECT_TRUE(near(p.at(right, y), kBorder)) << "right edge at " << y << ": " << std::hex << p.at(right, y);
  }
  for (int x = 20; x < p.width - 20; x += 40) {
    EXPECT_TRUE(near(p.at(x, bottom), kBorder)) << "bottom edge at " << x << ": " << std::hex << p.at(x, bottom);
  }

  // Six whole bullets in the password field, none cut at its edges.
  const ui::Rect field = control("et_checkCode")->pos();
  ASSERT_EQ(field.width(), 57);
  auto runs = darkRuns(p, (field.top + field.bottom) / 2, field.left, field.right);
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_GT(runs.front().first, field.left + 2);
  EXPECT_LT(runs.back().second, field.right - 2);

  // The lock is drawn in the status line, the animation is gone.
  const ui::Rect lock = control("ctl_status")->pos();
  int inked = 0;
  for (int y = lock.top; y < lock.bottom; ++y) {
    for (int x = lock.left; x < lock.right; ++x) inked += near(p.at(x, y), kStatusBar, 24) ? 0 : 1;
  }
  EXPECT_GT(inked, 10) << "no lock drawn at " << lock.left << "," << lock.top;
  EXPECT_FALSE(visible("Gif_connect"));
}

}  // namespace
}  // namespace test
