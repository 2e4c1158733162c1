// What code can ask of a window: layout now, its content's height, images by
// part, coming to the front.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace {

// layoutNow makes positions current at once. Without it, positions update only on a later turn of
// the event loop.
TEST(WindowLayout, PositionsAreCurrentRightAfterLayoutNow) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", ui::WS_VISIBLE, 0), 0u);
  ui::Control* field = w.findControl("et_checkCode");
  ui::Control* show = w.findControl("btn_show");
  // 98 is the width window.xml's layout gives the field before anything is changed.
  ASSERT_EQ(field->pos().width(), 98);
  // What laying out the password row does: a new width, then read it back.
  field->setFixedWidth(57);
  w.layoutNow();
  EXPECT_EQ(field->pos().width(), 57);
  EXPECT_EQ(field->pos().right, field->pos().left + 57);
  // Then place the button after it (a floating control sits relative to its parent).
  int left = field->pos().right + 16 - show->parent()->pos().left;
  show->setFloatPos(ui::Rect{left, 132, left + 24, 156});
  w.layoutNow();
  EXPECT_EQ(show->pos().left, field->pos().right + 16);
  // Without it, layout still follows on the next turn of the loop.
  field->setFixedWidth(80);
  // Without layoutNow, the new width appears only after events have run.
  EXPECT_TRUE(ui::testing::processUntil([&] { return field->pos().width() == 80; }));
}

TEST(WindowLayout, HiddenControlsLeaveTheirPlace) {
  test::TestWindow w("messagebox.xml");
  ASSERT_NE(w.create(0, "box", ui::WS_VISIBLE, 0), 0u);
  ui::Control* ok = w.findControl("btn_ok");
  ui::Control* no = w.findControl("btn_no");
  int okLeft = ok->pos().left;
  no->setVisible(false);
  w.layoutNow();
  // Hiding btn_no moves btn_ok left by exactly the space btn_no took: its fixed width plus its
  // left padding.
  EXPECT_EQ(ok->pos().left, okLeft - no->fixedWidth() - no->padding().left);
}

TEST(WindowLayout, TheSettingsWindowFollowsTheHeightOfWhatItShows) {
  test::TestWindow w("setup.xml");
  ASSERT_NE(w.create(0, "设置", ui::WS_VISIBLE, 0), 0u);
  // Caption 48, line 1, proxy block 370.
  EXPECT_EQ(w.contentHeight(), 419);
  EXPECT_EQ(w.windowRect().height(), 419);
  for (const char* f : {"cb_agreement", "et_service", "et_port", "et_userName", "et_passWord", "btn_test"}) {
    w.findControl(f)->setVisible(false);
  }
  w.findControl("lay_netset")->setFixedHeight(262);
  // The same sum with a 262 block: 48 + 1 + 262 = 311. The window follows on a later turn of the
  // loop, and the width stays at 420.
  EXPECT_TRUE(ui::testing::processUntil([&] { return w.windowRect().height() == 311; }));
  EXPECT_EQ(w.windowRect().width(), 420);
  EXPECT_EQ(w.root()->pos().bottom, 311);
  w.findControl("lay_netset")->setFixedHeight(370);
  // With layoutNow, restoring the 370 block brings the window back to 419 at once.
  w.layoutNow();
  EXPECT_EQ(w.windowRect().height(), 419);
}

TEST(WindowLayout, AnyWindowCanBeFittedToItsContent) {
  test::TestWindow w("DeviceControlData.xml");
  ASSERT_NE(w.create(0, "panel", 0, 0, 100, 200), 0u);
  // setWindowPos takes x, y, width and height, while windowRect gives left, top, right and bottom.
  // With a width of 380, the right edge is 100 + 380 = 480.
  w.setWindowPos(100, 200, 380, 400);
  EXPECT_EQ(w.contentHeight(), 148);
  // Keeps the left, top and width, and sets the height to contentHeight, so the bottom becomes 200
  // + 148 = 348.
  w.fitHeightToContent();
  EXPECT_EQ(w.windowRect(), (ui::Rect{100, 200, 480, 348}));
}

// A source or dest without a file keeps the file set before, a bare name or a new file replaces
// it, and an empty string clears everything. With nothing before, a source alone gives no file.
TEST(ImageSpecs, APartWithoutAFileKeepsTheFileItReplaces) {
  struct Case {
    const char* before;
    const char* given;
    const char* file;  // what is drawn afterwards
    bool hasSource;
  } cases[] = {
      {"file='eye.png' source='32,0,64,32'", "source='64,0,96,32'", "eye.png", true},
      {"file='eye.png' source='32,0,64,32'", "dest='0,0,8,8'", "eye.png", false},
      {"file='eye.png'", "other.png", "other.png", false},
      {"file='eye.png'", "file='other.png' source='0,0,1,1'", "other.png", true},
      {"", "source='64,0,96,32'", "", true},
      {"file='eye.png'", "", "", false},
  };
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", 0, 0), 0u);
  auto* button = w.findControl<ui::Button>("btn_update");
  auto* option = w.findControl<ui::Option>("opt_check0");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " + " + c.given);
    // Three button setters and an attribute on an option must all combine the old and new specs in
    // the same way.
    struct Setter {
      const char* name;
      std::function<void(std::string)> set;
      std::function<std::string()> get;
    } setters[] = {
        {"bkimage", [&](std::string s) { button->setBkImage(std::move(s)); }, [&] { return button->bkImage(); }},
        {"foreimage", [&](std::string s) { button->setForeImage(std::move(s)); }, [&] { return button->foreImage(); }},
        {"normalimage", [&](std::string s) { button->setNormalImage(std::move(s)); },
         [&] { return button->normalImage(); }},
        {"attribute", [&](std::string s) { option->setAttribute("bkimage", s); }, [&] { return option->bkImage(); }},
    };
    for (auto& s : setters) {
      SCOPED_TRACE(s.name);
      // Clearing first keeps the previous case's file from carrying over, which matters for the
      // cases that start from "".
      s.set("");
      s.set(c.before);
      s.set(c.given);
      ui::ImageSpec spec = ui::ImageSpec::parse(s.get());
      EXPECT_EQ(spec.file, c.file);
      EXPECT_EQ(spec.hasSource, c.hasSource);
    }
  }
}

TEST(WindowFront, AMinimisedOrHiddenWindowComesBack) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "赞特远控_Lite", ui::WS_VISIBLE, 0), 0u);
  w.showWindow(ui::SW_MINIMIZE);
  ASSERT_TRUE(w.isMinimized());
  // bringToFront both restores a minimised window and shows a hidden one, and neither leaves the
  // window minimised.
  w.bringToFront();
  EXPECT_FALSE(w.isMinimized());
  EXPECT_TRUE(w.isVisible());
  w.showWindow(ui::SW_HIDE);
  w.bringToFront();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());
}

}  // namespace

// The hook a measurement uses to see a window appear: once per hidden-to-
// shown change, for whichever window, and never again once removed.
TEST(WindowShownListener, HearsEachWindowAsItBecomesVisible) {
  std::vector<ui::WindowImplBase*> heard;
  // The listener is called with each window as it goes from hidden to shown, in order.
  ui::testing::setShownListener([&](ui::WindowImplBase* window) { heard.push_back(window); });
  test::TestWindow a("window.xml"), b("messagebox.xml");
  ASSERT_NE(a.create(0, "a", 0, 0), 0u);
  ASSERT_NE(b.create(0, "b", 0, 0), 0u);
  EXPECT_TRUE(heard.empty()) << "made hidden: nothing shown yet";

  a.showWindow(ui::SW_SHOW);
  // A second show of a window that is already visible is not reported.
  a.showWindow(ui::SW_SHOW);  // already visible
  // bringToFront on a window that was never shown counts as it becoming visible.
  b.bringToFront();
  EXPECT_EQ(heard, (std::vector<ui::WindowImplBase*>{&a, &b}));

  a.showWindow(ui::SW_HIDE);
  a.showWindow(ui::SW_SHOW);
  EXPECT_EQ(heard, (std::vector<ui::WindowImplBase*>{&a, &b, &a}));

  // Clearing the listener here stops later tests from calling a lambda that refers to heard after
  // heard is gone.
  ui::testing::setShownListener(nullptr);
  a.showWindow(ui::SW_HIDE);
  a.showWindow(ui::SW_SHOW);
  EXPECT_EQ(heard.size(), 3u);
}
