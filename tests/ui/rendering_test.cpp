// What the windows look like where it matters: probed pixel by pixel.
#include <gtest/gtest.h>

#include "tests/ui/pixels.h"
#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace {

constexpr ui::Color kBorder = 0xFFDCDFE6;     // the main window's frame
constexpr ui::Color kStatusBar = 0xFFF5F7FA;  // its status bar
constexpr ui::Color kFieldBack = 0xFFECF4FF;  // the password field

TEST(Rendering, MainWindowKeepsRoundCornersAndItsBorderAlongTheStatusBar) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", ui::WS_VISIBLE, 0), 0u);
  ui::testing::Picture p = ui::testing::grab(&w);
  ASSERT_FALSE(p.empty());
  const int right = p.width - 1, bottom = p.height - 1;
  for (auto [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
    EXPECT_EQ(test::alphaOf(p.at(x, y)), 0) << "corner " << x << "," << y;
  }
  // The status bar fills the bottom 40 pixels; the frame stays drawn over it.
  for (int y = p.height - 34; y < p.height - 8; y += 6) {
    EXPECT_TRUE(test::near(p.at(0, y), kBorder)) << "left edge at " << y << ": " << std::hex << p.at(0, y);
    EXPECT_TRUE(test::near(p.at(right, y), kBorder)) << "right edge at " << y << ": " << std::hex << p.at(right, y);
    EXPECT_TRUE(test::near(p.at(3, y), kStatusBar)) << "inside at " << y;
  }
  for (int x = 20; x < p.width - 20; x += 40) {
    EXPECT_TRUE(test::near(p.at(x, bottom), kBorder)) << "bottom edge at " << x << ": " << std::hex << p.at(x, bottom);
  }
}

TEST(Rendering, SixBulletsShowInEveryMaskedPasswordField) {
  struct Case {
    const char* layout;
    const char* field;
    int width;  // 0: as the layout has it
  } cases[] = {
      {"window.xml", "et_checkCode", 0},   // 98 pixels
      {"window.xml", "et_checkCode", 57},  // what the main window gives a masked password
      {"setup.xml", "et_passWord", 0},     // the proxy password, 12-pixel font
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.width));
    test::TestWindow w(c.layout);
    ASSERT_NE(w.create(0, "bullets", ui::WS_VISIBLE, 0), 0u);
    auto* edit = w.findControl<ui::Edit>(c.field);
    ASSERT_NE(edit, nullptr);
    edit->setText("k7m3p9");
    edit->setPasswordMode(true);
    if (c.width) edit->setFixedWidth(c.width);
    w.layoutNow();
    ui::Rect r = edit->pos();
    if (c.width) {
      ASSERT_EQ(r.width(), c.width);
    }
    EXPECT_TRUE(edit->showsMasked());
    ui::testing::Picture p = ui::testing::grab(&w);
    int y = (r.top + r.bottom) / 2;
    auto runs = test::darkRuns(p, y, r.left, r.right);
    ASSERT_EQ(runs.size(), 6u);
    // Whole dots: none cut at the field's edge, all of one size.
    EXPECT_GT(runs.front().first, r.left + 2);
    EXPECT_LT(runs.back().second, r.right - 2);
    for (auto [from, to] : runs) EXPECT_NEAR(to - from, runs[0].second - runs[0].first, 1);
    // No character shows as text: shown in clear, "k7m3p9" makes other shapes.
    edit->setPasswordMode(false);
    w.layoutNow();
    EXPECT_NE(test::darkRuns(ui::testing::grab(&w), y, r.left, r.right), runs);
  }
}

TEST(Rendering, APlaceholderInAPasswordFieldShowsInClear) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", ui::WS_VISIBLE, 0), 0u);
  auto* edit = w.findControl<ui::Edit>("et_checkCode");
  ASSERT_TRUE(edit->isPasswordMode());
  ASSERT_EQ(edit->text(), "------");
  ASSERT_EQ(edit->tipValue(), "------");
  EXPECT_FALSE(edit->showsMasked());
  ui::testing::Picture p = ui::testing::grab(&w);
  ui::Rect r = edit->pos();
  int dashPixels = 0, darkPixels = 0;
  for (int y = r.top + 2; y < r.bottom - 2; ++y) {
    for (int x = r.left + 2; x < r.right - 2; ++x) {
      ui::Color c = p.at(x, y);
      if (test::lightness(c) < 128) ++darkPixels;
      if (!test::near(c, kFieldBack, 6)) ++dashPixels;
    }
  }
  EXPECT_EQ(darkPixels, 0) << "no bullets in the text colour";
  EXPECT_GT(dashPixels, 12) << "the dashes in the tip colour";
  // The same text once it is a real password is masked.
  edit->setTipValue("");
  EXPECT_TRUE(edit->showsMasked());
  p = ui::testing::grab(&w);
  EXPECT_EQ(test::darkRuns(p, (r.top + r.bottom) / 2, r.left, r.right).size(), 6u);
}

TEST(Rendering, TheSelectedRowOfAListHasItsBackground) {
  test::TestWindow w("FileRecvDetailsWnd.xml");
  ASSERT_NE(w.create(0, "files", ui::WS_VISIBLE, 0), 0u);
  auto* list = w.findControl<ui::List>("file_recv_list");
  for (const char* text : {"正在接收主机\"PC\"的文件\"a.txt\"", "/home/u/a.txt", "已接收主机\"PC\"的文件\"a.txt\""}) {
    auto row = std::make_unique<ui::ListLabelElement>();
    row->setText(text);
    row->setFixedHeight(24);
    list->add(std::move(row));
  }
  for (int selected : {0, 2}) {
    SCOPED_TRACE(selected);
    list->selectItem(selected);
    w.layoutNow();
    ui::testing::Picture p = ui::testing::grab(&w);
    for (int i = 0; i < 3; ++i) {
      ui::Rect row = list->itemAt(i)->pos();
      // Right of the text, where only the row's background shows.
      ui::Color c = p.at(row.right - 4, (row.top + row.bottom) / 2);
      EXPECT_TRUE(test::near(c, i == selected ? list->itemSelectedBkColor() : 0xFFFFFFFF, 2))
          << "row " << i << ": " << std::hex << c;
    }
  }
}

TEST(Rendering, AnImageGivenOnlyAsAPartKeepsItsFile) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", ui::WS_VISIBLE, 0), 0u);
  ui::Control* show = w.findControl("btn_show");
  ui::Rect r = show->pos();
  auto inkIn = [&](const ui::testing::Picture& p) {
    int ink = 0;
    for (int y = r.top; y < r.bottom; ++y) {
      for (int x = r.left; x < r.right; ++x) ink += !test::near(p.at(x, y), 0xFFFFFFFF, 8);
    }
    return ink;
  };
  ASSERT_GT(inkIn(ui::testing::grab(&w)), 20);
  show->setBkImage("source='64,0,96,32'");  // the "shown" eye of the same file
  EXPECT_NE(show->bkImage().find("image_copy_visible_refresh_edit_80x64@2x.png"), std::string::npos);
  EXPECT_GT(inkIn(ui::testing::grab(&w)), 20);
}

// The screen picture the demo saves: windows at their places over the
// desktop, a topmost window over a normal one made after it, hidden and
// minimised windows left out.
TEST(Rendering, TheScreenShowsEachShownWindowAtItsPlaceTopmostLast) {
  test::TestWindow topmost("window.xml", "Top"), normal("window.xml", "Normal"), hidden("window.xml", "Hidden"),
      minimised("window.xml", "Minimised");
  ASSERT_NE(topmost.create(0, "top", ui::WS_VISIBLE, ui::WS_EX_TOPMOST), 0u);
  ASSERT_NE(normal.create(0, "normal", ui::WS_VISIBLE, 0), 0u);
  ASSERT_NE(hidden.create(0, "hidden", 0, 0), 0u);
  ASSERT_NE(minimised.create(0, "minimised", ui::WS_VISIBLE, 0), 0u);
  const ui::Rect n = normal.windowRect();
  const int w = n.right - n.left, h = n.bottom - n.top;
  const ui::Rect area{100, 50, 100 + 2 * w, 50 + 2 * h};
  normal.moveWindow(area.left, area.top, w, h);
  topmost.moveWindow(area.left + w / 2, area.top + h / 2, w, h);
  hidden.moveWindow(area.left + w, area.top, w, h);
  minimised.moveWindow(area.left, area.top + h, w, h);
  minimised.showWindow(ui::SW_MINIMIZE);

  const ui::testing::Picture screen = ui::testing::grabScreen(area);
  ASSERT_EQ(screen.width, 2 * w);
  ASSERT_EQ(screen.height, 2 * h);
  const ui::testing::Picture top = ui::testing::grab(&topmost), below = ui::testing::grab(&normal);
  // Where only the normal window is.
  EXPECT_EQ(screen.at(w / 4, h / 4), below.at(w / 4, h / 4));
  // Where the topmost one covers it: every opaque pixel of the topmost
  // window that differs from the normal window's under it shows.
  int compared = 0;
  for (int ly = 0; ly < h / 2; ly += 3) {
    for (int lx = 0; lx < w / 2; lx += 3) {
      const ui::Color mine = top.at(lx, ly), under = below.at(w / 2 + lx, h / 2 + ly);
      if (test::alphaOf(mine) != 255 || mine == under) continue;
      ++compared;
      ASSERT_EQ(screen.at(w / 2 + lx, h / 2 + ly), mine) << lx << "," << ly;
    }
  }
  EXPECT_GT(compared, 100) << "the two windows' pictures must differ where they overlap";
  // The hidden window's and the minimised window's places show the desktop.
  for (auto [px, py] : {std::pair{w + w / 4, h / 4}, {w / 4, h + h / 2 + h / 4}}) {
    EXPECT_EQ(screen.at(px, py), ui::testing::kScreenBackground) << px << "," << py;
  }
}

}  // namespace
