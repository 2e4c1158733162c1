// The desktop around the windows: session end, clipboard, work area, pages,
// text measurement, and what runs while nothing changes.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/ui/test_window.h"
#include "ui/application.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

// Counts the WM_QUERYENDSESSION messages this window gets and then passes every message on to
// TestWindow, so default handling still runs and the test can check that each window was asked
// exactly once.
struct SessionWindow : test::TestWindow {
  SessionWindow() : TestWindow("copy.xml") {}
  int queries = 0;
  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l) override {
    if (msg == ui::WM_QUERYENDSESSION) ++queries;
    return TestWindow::handleMessage(msg, w, l);
  }
};

// Each trigger gets a fresh pair of windows, so both counters start at zero; a trigger that
// skipped a window or asked one twice would leave processUntil waiting until it gives up.
TEST(SessionEnd, SigtermAndTheSessionManagerAskEveryWindow) {
  struct Trigger {
    const char* what;
    // A plain function pointer is enough because neither lambda in the table captures anything.
    void (*fire)();
  } triggers[] = {
      {"SIGTERM", [] { ASSERT_EQ(std::raise(SIGTERM), 0); }},
      {"end of the desktop session", [] { ui::Application::endDesktopSession(); }},
  };
  for (const Trigger& t : triggers) {
    SCOPED_TRACE(t.what);
    SessionWindow a, b;
    ASSERT_NE(a.create(0, "a", 0, 0), 0u);
    ASSERT_NE(b.create(0, "b", 0, 0), 0u);
    // The query need not arrive during the trigger itself, so processUntil pumps events until both
    // windows have counted one.
    t.fire();
    ASSERT_TRUE(ui::testing::processUntil([&] { return a.queries == 1 && b.queries == 1; }));
    // Default handling lets the session end.
    EXPECT_EQ(a.WindowImplBase::handleMessage(ui::WM_QUERYENDSESSION, 0, 0), 1);
  }
}

TEST(Desktop, ClipboardHoldsUnicodeText) {
  const std::string text = "我的连接码:128 406 793\n使用赞特远控即可对我发起远程协助";
  // The text mixes CJK characters, digits and a newline; reading back an equal string shows the
  // clipboard round trip keeps every byte.
  ASSERT_TRUE(ui::setClipboardText(text));
  EXPECT_EQ(ui::clipboardText(), text);
}

TEST(Desktop, WorkAreaCanBeFixedForTests) {
  // The fixed rectangle replaces what the desktop reports; passing an empty Rect afterwards ends
  // the override, and the work area must then be non-empty again.
  ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});
  EXPECT_EQ(ui::workArea(), (ui::Rect{0, 0, 1920, 1040}));
  ui::setWorkAreaForTesting(ui::Rect{});
  EXPECT_FALSE(ui::workArea().empty());
}

TEST(Desktop, OnlyWebPagesAreOpened) {
  // Without a test opener the real one refuses anything but http(s).
  EXPECT_FALSE(ui::openUrl("file:///etc/passwd"));
  // A string with no scheme is refused as well.
  EXPECT_FALSE(ui::openUrl("not a url"));
  std::string seen;
  // The test opener receives the URL exactly as given, and its return value becomes openUrl's
  // result.
  ui::setUrlOpenerForTesting([&](const std::string& u) {
    seen = u;
    return true;
  });
  EXPECT_TRUE(ui::openUrl("https://example.invalid/pro_remote.html"));
  EXPECT_EQ(seen, "https://example.invalid/pro_remote.html");
  // Clearing the opener restores the real one, so later tests do not call into this lambda and its
  // reference to a local.
  ui::setUrlOpenerForTesting(nullptr);
}

// Both strings use font 8 and the second is twice the first, so its width must exceed one and a
// half times the first: if one.cx were 40, two.cx must be over 60.
TEST(Desktop, TextMeasurementGrowsWithTheText) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "measure", 0, 0), 0u);
  ui::Size one = w.measureText("a1b2c3", 8);
  ui::Size two = w.measureText("a1b2c3a1b2c3", 8);
  EXPECT_GT(one.cx, 20);
  EXPECT_GT(two.cx, one.cx * 3 / 2);
  EXPECT_GT(one.cy, 10);
  EXPECT_EQ(w.measureText("", 8).cx, 0);
}

// Flashing on and off, and then again on a destroyed handle, must be harmless; the handle stays
// invalid afterwards.
TEST(Desktop, FlashingAGoneWindowDoesNothing) {
  test::TestWindow w("copy.xml");
  ui::HWND h = w.create(0, "flash", ui::WS_VISIBLE, 0);
  ui::flashWindow(h, true);
  ui::flashWindow(h, false);
  w.destroy();
  ui::flashWindow(h, true);
  EXPECT_FALSE(ui::isWindow(h));
}

// The animation plays only while both the window and the control are shown; hiding either stops it
// and showing it again restarts it.
TEST(Idle, AnimationRunsOnlyWhileShown) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "idle", 0, 0), 0u);
  auto* gif = w.findControl<ui::AnimatedImage>("Gif_connect");
  ASSERT_NE(gif, nullptr);
  EXPECT_FALSE(gif->isPlaying());  // window not shown yet
  w.showWindow(ui::SW_SHOW);
  EXPECT_TRUE(gif->isPlaying());
  gif->setVisible(false);
  EXPECT_FALSE(gif->isPlaying());
  gif->setVisible(true);
  EXPECT_TRUE(gif->isPlaying());
  w.showWindow(ui::SW_HIDE);
  EXPECT_FALSE(gif->isPlaying());
}

// The four proxy controls take their visibility from cb_agreement: hiding it hides all four, and
// showing it shows them again.
TEST(Layout, ControlsShownWithAnotherFollowIt) {
  test::TestWindow w("setup.xml");
  ASSERT_NE(w.create(0, "setup", 0, 0), 0u);
  w.findControl("cb_agreement")->setVisible(false);
  for (const char* n : {"lab_http", "lab_socket", "ctl_http", "ctl_socket"})
    EXPECT_FALSE(w.findControl(n)->isVisible()) << n;
  w.findControl("cb_agreement")->setVisible(true);
  for (const char* n : {"lab_http", "lab_socket", "ctl_http", "ctl_socket"})
    EXPECT_TRUE(w.findControl(n)->isVisible()) << n;
}

// At 400 by 200 the OK button sits 12 px right of No; with No hidden and a left padding of 332, OK
// starts at 332 and keeps its fixed width of 56, spanning 332 to 388.
TEST(Layout, FixedSizeAndPaddingMoveTheNeighbours) {
  test::TestWindow w("messagebox.xml");
  ASSERT_NE(w.create(0, "box", 0, 0), 0u);
  ui::Control* ok = w.findControl("btn_ok");
  ui::Control* no = w.findControl("btn_no");
  w.root()->setPos(ui::Rect{0, 0, 400, 200});
  EXPECT_EQ(ok->pos().left, no->pos().right + 12);
  no->setVisible(false);
  ok->setPadding(ui::Rect{332, 0, 0, 0});
  w.root()->setPos(ui::Rect{0, 0, 400, 200});
  EXPECT_EQ(ok->pos().left, 332);
  EXPECT_EQ(ok->pos().width(), 56);
}

}  // namespace
