// The keyboard and closing from the desktop, as a Windows window sees them.
#include <gtest/gtest.h>

#include "tests/ui/test_window.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

// Records the system messages a window gets, in order.
class Recorder : public test::TestWindow {
 public:
  // The recorder is built on any skin; the tests pass messageboxConnect.xml or window.xml.
  explicit Recorder(std::string skin) : TestWindow(std::move(skin)) {}
  // Each entry is a message and its wParam, in arrival order, limited to the three messages logged
  // in handleMessage.
  std::vector<std::pair<std::uint32_t, ui::WPARAM>> system;
  bool consumeEnter = false;
  bool ownCloseCommand = false;

  // Messages are recorded before the early returns, so a message the recorder swallows is still
  // logged.
  ui::LRESULT handleMessage(std::uint32_t msg, ui::WPARAM w, ui::LPARAM l) override {
    if (msg == ui::WM_SYSCOMMAND || msg == ui::WM_CLOSE || msg == ui::WM_QUERYENDSESSION) system.emplace_back(msg, w);
    if (consumeEnter && msg == ui::WM_KEYDOWN && w == ui::VK_RETURN) return 0;       // as the approval box does
    if (ownCloseCommand && msg == ui::WM_SYSCOMMAND && w == ui::SC_CLOSE) return 0;  // its own exit path
    return TestWindow::handleMessage(msg, w, l);
  }
};

// Counts the click notes whose sender is exactly name.
int clicks(const test::TestWindow& w, const std::string& name) {
  int n = 0;
  for (auto& [type, sender] : w.notes) n += type == "click" && sender == name;
  return n;
}

// Each case builds a new box and checks how many times each button reports a click after one key
// press.
TEST(Keys, TheFocusedButtonIsPressedAsOnWindows) {
  struct Case {
    const char* what;
    const char* focus;  // nullptr: nothing focused
    int key;
    bool consumeEnter;
    bool disabled;
    int okClicks, noClicks;
  } cases[] = {
      {"Enter on the focused button", "btn_no", ui::VK_RETURN, false, false, 0, 1},
      {"space on the focused button", "btn_no", ui::VK_SPACE, false, false, 0, 1},
      {"Enter on the other button", "btn_ok", ui::VK_RETURN, false, false, 1, 0},
      {"Escape does nothing", "btn_no", ui::VK_ESCAPE, false, false, 0, 0},
      {"Enter with nothing focused", nullptr, ui::VK_RETURN, false, false, 0, 0},
      {"Enter consumed by the window", "btn_no", ui::VK_RETURN, true, false, 0, 0},
      {"space still presses when Enter is consumed", "btn_no", ui::VK_SPACE, true, false, 0, 1},
      {"a disabled button is not pressed", "btn_no", ui::VK_SPACE, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder w("messageboxConnect.xml");
    ASSERT_NE(w.create(0, "ControlRequestMessageBoxConnect", ui::WS_VISIBLE, 0), 0u);
    w.consumeEnter = c.consumeEnter;
    if (c.focus) w.findControl(c.focus)->setFocus();
    // The disabled flag is set only in cases that also name a focused button.
    if (c.disabled) w.findControl(c.focus)->setEnabled(false);
    ui::testing::pressKey(&w, c.key);
    EXPECT_EQ(clicks(w, "btn_ok"), c.okClicks);
    EXPECT_EQ(clicks(w, "btn_no"), c.noClicks);
    // The box must survive every case, Escape included.
    EXPECT_TRUE(w.isWindow());
  }
}

TEST(Keys, SpaceClicksWhenItGoesUpOnTheSameButton) {
  Recorder w("messageboxConnect.xml");
  ASSERT_NE(w.create(0, "box", ui::WS_VISIBLE, 0), 0u);
  w.findControl("btn_no")->setFocus();
  // Only the key-down is sent here, so the focus can move before the key-up.
  w.handleMessage(ui::WM_KEYDOWN, ui::VK_SPACE, 0);
  EXPECT_EQ(clicks(w, "btn_no"), 0) << "nothing on the way down";
  // The focus moves before space is released: no click anywhere.
  w.findControl("btn_ok")->setFocus();
  w.handleMessage(ui::WM_KEYUP, ui::VK_SPACE, 0);
  EXPECT_EQ(clicks(w, "btn_no") + clicks(w, "btn_ok"), 0);
}

// On a check box, Enter leaves the selection alone and Space toggles it.
TEST(Keys, CheckBoxTogglesWithSpaceButNotWithEnter) {
  test::TestWindow w("window.xml");
  ASSERT_NE(w.create(0, "main", ui::WS_VISIBLE, 0), 0u);
  auto* box = w.findControl<ui::Option>("opt_check0");
  box->setFocus();
  ui::testing::pressKey(&w, ui::VK_RETURN);
  EXPECT_FALSE(box->isSelected());
  ui::testing::pressKey(&w, ui::VK_SPACE);
  EXPECT_TRUE(box->isSelected());
}

// Alt+F4 and a close from the desktop must both produce exactly SC_CLOSE and then WM_CLOSE. The
// window must be destroyed and get its final message once.
TEST(DesktopClose, AltF4AndTheWindowManagerGoThroughTheCloseCommand) {
  for (bool altF4 : {true, false}) {
    SCOPED_TRACE(altF4 ? "Alt+F4" : "window manager");
    Recorder w("window.xml");
    ui::HWND h = w.create(0, "main", ui::WS_VISIBLE, 0);
    ASSERT_NE(h, 0u);
    if (altF4) {
      ui::testing::pressKey(&w, ui::VK_F4, true);
    } else {
      ui::testing::closeFromDesktop(&w);
    }
    ASSERT_TRUE(ui::testing::processUntil([&] { return !ui::isWindow(h); }));
    using Seen = std::vector<std::pair<std::uint32_t, ui::WPARAM>>;
    EXPECT_EQ(w.system, (Seen{{ui::WM_SYSCOMMAND, ui::SC_CLOSE}, {ui::WM_CLOSE, 0}}));
    EXPECT_EQ(w.finalMessages, 1);
  }
}

// The recorder swallows SC_CLOSE, so neither route goes on to WM_CLOSE. Both routes still record
// their SC_CLOSE.
TEST(DesktopClose, AWindowWithItsOwnExitPathDecides) {
  Recorder w("window.xml");
  ui::HWND h = w.create(0, "main", ui::WS_VISIBLE, 0);
  w.ownCloseCommand = true;
  ui::testing::closeFromDesktop(&w);
  ui::testing::pressKey(&w, ui::VK_F4, true);
  ASSERT_TRUE(ui::testing::processUntil([&] { return w.system.size() == 2; }));
  // A short extra pump gives any late close a chance to arrive before the window is checked.
  ui::testing::processEventsFor(20);
  EXPECT_TRUE(ui::isWindow(h));
  for (auto& [msg, wParam] : w.system) {
    EXPECT_EQ(msg, ui::WM_SYSCOMMAND);
    EXPECT_EQ(wParam, ui::SC_CLOSE);
  }
}

}  // namespace
