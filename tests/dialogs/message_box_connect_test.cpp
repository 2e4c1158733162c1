// The approval box: what it shows, its countdown, its answers and the query
// the main window's callback thread sends it.
#include "dialogs/message_box_connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dialogs/message_box.h"
#include "tests/dialogs/dialog_test_support.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"

namespace {

using dialogs::CMessageBoxConnect;

constexpr char kJson[] = R"({"guid":"6f1c2a","computer_name":"DESKTOP-7H2K","device_type":"pc:win"})";

std::string repeat(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

class ApprovalBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setWorkAreaForTesting(ui::Rect{0, 0, 1920, 1040});
    ASSERT_NE(main_.create(0, "赞特远控_Lite", 0, 0), 0u);
  }
  void TearDown() override { ui::setWorkAreaForTesting(ui::Rect{}); }

  // A box filled with a PC's request, its own timer stopped so the test
  // drives the countdown.
  void open(CMessageBoxConnect& box) {
    ASSERT_NE(box.createAtCorner(main_.hwnd()), 0u);
    box.setRequest("远程主机", "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", kJson);
    ui::killTimer(box.hwnd(), CMessageBoxConnect::kCountdownTimer);
  }
  static void ticks(CMessageBoxConnect& box, int n) {
    for (int i = 0; i < n; ++i) ui::sendMessage(box.hwnd(), CMessageBoxConnect::kTickMessage);
  }
  // Runs |box| modally with |act| applied once it is up; the modal run's
  // end is the box's end.
  static void runModal(CMessageBoxConnect& box, ui::HWND host, std::function<void(CMessageBoxConnect&)> act) {
    test::WhenWindowUp when(host, CMessageBoxConnect::kClassName, CMessageBoxConnect::kTitle,
                            [&](ui::WindowImplBase*) { act(box); });
    box.showModal();
    EXPECT_TRUE(when.ran());
    EXPECT_FALSE(box.isWindow());
  }

  test::FakeMainWindow main_;
};

TEST_F(ApprovalBoxTest, ShowsTheDeviceAtTheCornerWithAFullCountdown) {
  const std::string sentinel = "file='image_logo_24x24@2x.png'";
  struct Case {
    const char* kind;
    std::string name, ip, address;
    const char* icon;  // nullptr: the icon is left as it was
    std::string nameLine, ipLine;
  } cases[] = {
      {"远程主机", "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", "file='image_windows_48x48@2x.png'",
       "远程主机：DESKTOP-7H2K", "IP：198.51.100.24 | 广东省深圳市"},
      {"Android设备", "Xiaomi 13(123 456 789)", "203.0.113.5", "", "file='image_android_48x48@2x.png'",
       "Android设备：Xiaomi 13(123 456 789)", "IP：203.0.113.5 | 未知"},
      {"iOS设备", "iPhone", "", "", "file='image_ios_48x48@2x.png'", "iOS设备：iPhone", "IP：未知"},
      {"", "unknown", "", "北京市", nullptr, "：unknown", "IP： | 北京市"},
      // Names are cut past 80 bytes, to 40 or 39 and at a character.
      {"远程主机", repeat("n", 80), "", "", "file='image_windows_48x48@2x.png'", "远程主机：" + repeat("n", 80),
       "IP：未知"},
      {"远程主机", repeat("n", 81), "", "", "file='image_windows_48x48@2x.png'", "远程主机：" + repeat("n", 39) + "...",
       "IP：未知"},
      {"远程主机", repeat("n", 82), "", "", "file='image_windows_48x48@2x.png'", "远程主机：" + repeat("n", 40) + "...",
       "IP：未知"},
      {"Android设备", repeat("华", 28), "", "", "file='image_android_48x48@2x.png'",
       "Android设备：" + repeat("华", 13) + "...", "IP：未知"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nameLine);
    CMessageBoxConnect box;
    ASSERT_NE(box.createAtCorner(main_.hwnd()), 0u);
    EXPECT_EQ(box.windowRect(), (ui::Rect{1520, 780, 1912, 1032}));
    EXPECT_TRUE(box.isVisible());
    box.findControl("ctl_Icon")->setBkImage(sentinel);
    box.setRequest(c.kind, c.name, c.ip, c.address, kJson);
    EXPECT_EQ(box.findControl("ctl_Icon")->bkImage(), c.icon ? c.icon : sentinel);
    EXPECT_EQ(box.findControl("lb_devicename")->text(), c.nameLine);
    EXPECT_EQ(box.findControl("lb_Ip")->text(), c.ipLine);
    EXPECT_EQ(box.findControl("btn_no")->text(), "拒绝(60s)");
    EXPECT_EQ(box.requestJson(), kJson);
    EXPECT_EQ(box.result(), CMessageBoxConnect::kNoAnswer);
  }
}

TEST_F(ApprovalBoxTest, CountsDownFrom59To1AndTimesOutOnTheNextTick) {
  CMessageBoxConnect box;
  open(box);
  runModal(box, main_.hwnd(), [](CMessageBoxConnect& b) {
    for (int left = 59; left >= 1; --left) {
      ticks(b, 1);
      ASSERT_EQ(b.findControl("btn_no")->text(), "拒绝(" + std::to_string(left) + "s)");
      ASSERT_EQ(b.result(), CMessageBoxConnect::kNoAnswer);
    }
    ticks(b, 1);
    EXPECT_EQ(b.result(), CMessageBoxConnect::kTimedOut);
  });
  EXPECT_EQ(box.result(), CMessageBoxConnect::kTimedOut);
}

TEST_F(ApprovalBoxTest, ItsOwnTimerDrivesTheCountdown) {
  CMessageBoxConnect box;
  ASSERT_NE(box.createAtCorner(main_.hwnd()), 0u);
  box.setRequest("远程主机", "PC", "", "", kJson);
  ui::Control* no = box.findControl("btn_no");
  EXPECT_TRUE(ui::testing::processUntil([&] { return no->text() == "拒绝(59s)"; }, 10000)) << no->text();
  EXPECT_TRUE(ui::testing::processUntil([&] { return no->text() == "拒绝(58s)"; }, 10000)) << no->text();
}

TEST_F(ApprovalBoxTest, AnswersByButtonAndByClosing) {
  struct Case {
    const char* what;
    std::function<void(CMessageBoxConnect&)> act;
    int result;
  } cases[] = {
      {"accept", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_ok")); },
       CMessageBoxConnect::kAccepted},
      {"refuse", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_no")); },
       CMessageBoxConnect::kRefused},
      {"close button", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_close")); },
       CMessageBoxConnect::kRefused},
      {"closed from the desktop", [](CMessageBoxConnect& b) { ui::testing::closeFromDesktop(&b); },
       CMessageBoxConnect::kRefused},
      {"Alt+F4", [](CMessageBoxConnect& b) { ui::testing::pressKey(&b, ui::VK_F4, true); },
       CMessageBoxConnect::kRefused},
      {"withdrawn (closed from outside)", [](CMessageBoxConnect& b) { ui::postMessage(b.hwnd(), ui::WM_CLOSE); },
       CMessageBoxConnect::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBoxConnect box;
    open(box);
    runModal(box, main_.hwnd(), c.act);
    EXPECT_EQ(box.result(), c.result);
  }
}

TEST_F(ApprovalBoxTest, TheFirstAnswerIsFinal) {
  // A click with the timeout tick queued behind it, and a click after the
  // timeout before the box has closed.
  struct Case {
    const char* what;
    int ticksBefore, ticksAfter;
    const char* click;
    int result;
  } cases[] = {
      {"accept, then the last tick", 59, 1, "btn_ok", CMessageBoxConnect::kAccepted},
      {"refuse, then the last tick", 59, 1, "btn_no", CMessageBoxConnect::kRefused},
      {"timeout, then accept", 60, 0, "btn_ok", CMessageBoxConnect::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBoxConnect box;
    open(box);
    ticks(box, c.ticksBefore);
    ui::testing::click(box.findControl(c.click));
    ticks(box, c.ticksAfter);
    EXPECT_EQ(box.result(), c.result);
    EXPECT_TRUE(ui::testing::processUntil([&] { return !box.isWindow(); }));
    EXPECT_EQ(box.result(), c.result);
  }
}

TEST_F(ApprovalBoxTest, KeysNeverAccept) {
  struct Case {
    const char* what;
    bool focusAcceptFirst;  // a press on accept that slid off leaves it focused
    int key;
    bool closes;
  } cases[] = {
      {"Enter on a fresh box", false, ui::VK_RETURN, false},
      {"Escape", false, ui::VK_ESCAPE, false},
      {"space on the focused refuse button", false, ui::VK_SPACE, true},
      {"Enter with accept focused", true, ui::VK_RETURN, false},
      {"space with accept focused", true, ui::VK_SPACE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBoxConnect box;
    open(box);
    EXPECT_EQ(box.focusedControl(), box.findControl("btn_no"));
    if (c.focusAcceptFirst) {
      ui::Rect ok = box.findControl("btn_ok")->pos();
      ui::testing::drag(&box, ui::Point{(ok.left + ok.right) / 2, (ok.top + ok.bottom) / 2}, ui::Point{200, 60});
      ASSERT_EQ(box.focusedControl(), box.findControl("btn_ok"));
      ASSERT_EQ(box.result(), CMessageBoxConnect::kNoAnswer);  // no click
    }
    ui::testing::pressKey(&box, c.key);
    ui::testing::processEventsFor(50);  // a close would be posted: let it arrive
    if (c.closes) {
      EXPECT_EQ(box.result(), CMessageBoxConnect::kRefused);
      EXPECT_FALSE(box.isWindow());
    } else {
      EXPECT_EQ(box.result(), CMessageBoxConnect::kNoAnswer);
      EXPECT_TRUE(box.isVisible());
    }
  }
}

TEST_F(ApprovalBoxTest, AStrayEnterDuringTheModalRunLeavesTheBoxUp) {
  CMessageBoxConnect box;
  open(box);
  int countdownSeen = -1;
  runModal(box, main_.hwnd(), [&](CMessageBoxConnect& b) {
    ui::testing::pressKey(&b, ui::VK_RETURN);
    ui::testing::pressKey(&b, ui::VK_RETURN);
    ui::testing::processEventsFor(50);
    countdownSeen = b.isWindow() ? b.countdown() : -2;
    ui::testing::click(b.findControl("btn_no"));
  });
  EXPECT_EQ(countdownSeen, 59);  // still up, countdown untouched
  EXPECT_EQ(box.result(), CMessageBoxConnect::kRefused);
}

TEST_F(ApprovalBoxTest, TheBoxOnScreenIsFoundWithItsRequest) {
  CMessageBoxConnect box;
  open(box);
  ASSERT_EQ(dialogs::findApprovalBox(), box.hwnd());
  EXPECT_EQ(dialogs::shownApprovalBox(), &box);
  EXPECT_EQ(dialogs::shownApprovalBox()->requestJson(), kJson);

  // Nothing is found once the box is gone.
  box.destroy();
  EXPECT_EQ(dialogs::findApprovalBox(), 0u);
  EXPECT_EQ(dialogs::shownApprovalBox(), nullptr);
}

TEST_F(ApprovalBoxTest, AWithdrawnRequestClosesTheModalBoxWithoutAnAnswer) {
  // What the main window's handler does on the UI thread when the service
  // withdraws the request: read the box's request and close it if it
  // matches.
  CMessageBoxConnect box;
  open(box);
  runModal(box, main_.hwnd(), [&](CMessageBoxConnect&) {
    const CMessageBoxConnect* shown = dialogs::shownApprovalBox();
    if (shown && shown->requestJson().find("\"guid\":\"6f1c2a\"") != std::string::npos) {
      ui::postMessage(shown->hwnd(), ui::WM_CLOSE);
    }
  });
  EXPECT_EQ(box.result(), CMessageBoxConnect::kNoAnswer);
  EXPECT_EQ(CMessageBoxConnect::resultName(box.result()), "withdrawn");
}

TEST_F(ApprovalBoxTest, ClosingTheBoxClearsTheCopyTipLayout) {
  dialogs::setUseCopyTipLayout(true);
  {
    CMessageBoxConnect box;
    open(box);
  }
  EXPECT_FALSE(dialogs::useCopyTipLayout());
}

}  // namespace
