// The approval box: what it shows, its countdown, its answers and the query
// the main window's callback thread sends it.
#include "dialogs/message_box_connect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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

  // A box filled with a PC's request, its own timers stopped so the test
  // drives the countdown and the arming; armed unless |armed| is false.
  void open(CMessageBoxConnect& box, bool armed = true) {
    ASSERT_NE(box.createAtCorner(main_.hwnd()), 0u);
    box.setRequest(cloud::DeviceKind::kPc, "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", kJson);
    ui::killTimer(box.hwnd(), CMessageBoxConnect::kCountdownTimer);
    ui::killTimer(box.hwnd(), CMessageBoxConnect::kArmTimer);
    if (armed) arm(box);
  }
  static void arm(CMessageBoxConnect& box) { ui::sendMessage(box.hwnd(), CMessageBoxConnect::kArmMessage); }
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
    cloud::DeviceKind kind;
    std::string name, ip, address;
    const char* icon;  // nullptr: the icon is left as it was
    std::string nameLine, ipLine;
  } cases[] = {
      {cloud::DeviceKind::kPc, "DESKTOP-7H2K", "198.51.100.24", "广东省深圳市", "file='image_windows_48x48@2x.png'",
       "远程主机：DESKTOP-7H2K", "IP：198.51.100.24 | 广东省深圳市"},
      {cloud::DeviceKind::kAndroid, "Xiaomi 13(123 456 789)", "203.0.113.5", "", "file='image_android_48x48@2x.png'",
       "Android设备：Xiaomi 13(123 456 789)", "IP：203.0.113.5 | 未知"},
      {cloud::DeviceKind::kIos, "iPhone", "", "", "file='image_ios_48x48@2x.png'", "iOS设备：iPhone", "IP：未知"},
      {cloud::DeviceKind::kUnknown, "unknown", "", "北京市", nullptr, "：unknown", "IP： | 北京市"},
      // Names are cut past 80 bytes, to 40 or 39 and at a character.
      {cloud::DeviceKind::kPc, repeat("n", 80), "", "", "file='image_windows_48x48@2x.png'",
       "远程主机：" + repeat("n", 80), "IP：未知"},
      {cloud::DeviceKind::kPc, repeat("n", 81), "", "", "file='image_windows_48x48@2x.png'",
       "远程主机：" + repeat("n", 39) + "...", "IP：未知"},
      {cloud::DeviceKind::kPc, repeat("n", 82), "", "", "file='image_windows_48x48@2x.png'",
       "远程主机：" + repeat("n", 40) + "...", "IP：未知"},
      {cloud::DeviceKind::kAndroid, repeat("华", 28), "", "", "file='image_android_48x48@2x.png'",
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
  box.setRequest(cloud::DeviceKind::kPc, "PC", "", "", kJson);
  ui::Control* no = box.findControl("btn_no");
  EXPECT_TRUE(ui::testing::processUntil([&] { return no->text() == "拒绝(59s)"; }, 10000)) << no->text();
  EXPECT_TRUE(ui::testing::processUntil([&] { return no->text() == "拒绝(58s)"; }, 10000)) << no->text();
}

// A click on accept as the box appears is one meant for what was there
// before (the session panel's disconnect button): it is not taken until the
// box is armed; refusing, closing and the countdown work at once.
TEST_F(ApprovalBoxTest, AcceptCountsOnlyOnceTheBoxIsArmed) {
  struct Case {
    const char* what;
    std::function<void(CMessageBoxConnect&)> act;
    int result;  // after |act| on a box not yet armed
  } cases[] = {
      {"accept at once", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_ok")); },
       CMessageBoxConnect::kNoAnswer},
      {"accept twice at once",
       [](CMessageBoxConnect& b) {
         ui::testing::click(b.findControl("btn_ok"));
         ui::testing::click(b.findControl("btn_ok"));
       },
       CMessageBoxConnect::kNoAnswer},
      {"refuse at once", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_no")); },
       CMessageBoxConnect::kRefused},
      {"close at once", [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_close")); },
       CMessageBoxConnect::kRefused},
      {"the whole countdown at once", [](CMessageBoxConnect& b) { ticks(b, 60); }, CMessageBoxConnect::kTimedOut},
      {"accept once armed",
       [](CMessageBoxConnect& b) {
         arm(b);
         ui::testing::click(b.findControl("btn_ok"));
       },
       CMessageBoxConnect::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBoxConnect box;
    open(box, false);
    EXPECT_FALSE(box.armed());
    c.act(box);
    ui::testing::processEventsFor(30);  // a close would be posted: let it arrive
    EXPECT_EQ(box.result(), c.result);
    EXPECT_EQ(box.isWindow(), c.result == CMessageBoxConnect::kNoAnswer);
  }
}

TEST_F(ApprovalBoxTest, ItsOwnTimerArmsAcceptAfterAMoment) {
  CMessageBoxConnect box;
  ASSERT_NE(box.createAtCorner(main_.hwnd()), 0u);
  box.setRequest(cloud::DeviceKind::kPc, "PC", "", "", kJson);
  EXPECT_FALSE(box.armed());
  EXPECT_TRUE(ui::testing::processUntil([&] { return box.armed(); }, 10000));
  ui::testing::click(box.findControl("btn_ok"));
  EXPECT_EQ(box.result(), CMessageBoxConnect::kAccepted);
}

// The service asks again for the same session while the box is up: the box
// shows the new request, counts down from 60 again and is disarmed again,
// so the decision is for what the user sees.
TEST_F(ApprovalBoxTest, ARequestThatReplacesTheOneShownStartsAfresh) {
  constexpr char kSecond[] = R"({"guid":"6f1c2a","computer_name":"Mallory-PC"})";
  CMessageBoxConnect box;
  open(box);
  ticks(box, 30);
  ASSERT_EQ(box.findControl("btn_no")->text(), "拒绝(30s)");
  box.setRequest(cloud::DeviceKind::kAndroid, "Mallory(1 2)", "", "", kSecond);
  EXPECT_EQ(box.findControl("lb_devicename")->text(), "Android设备：Mallory(1 2)");
  EXPECT_EQ(box.findControl("ctl_Icon")->bkImage(), "file='image_android_48x48@2x.png'");
  EXPECT_EQ(box.findControl("lb_Ip")->text(), "IP：未知");
  EXPECT_EQ(box.findControl("btn_no")->text(), "拒绝(60s)");
  EXPECT_EQ(box.requestJson(), kSecond);
  EXPECT_FALSE(box.armed());
  ticks(box, 59);
  EXPECT_EQ(box.result(), CMessageBoxConnect::kNoAnswer) << "the countdown went on from the first request";
  // A device of another kind shows the layout's icon, not the previous one's.
  box.setRequest(cloud::DeviceKind::kUnknown, "Other", "", "", kJson);
  EXPECT_EQ(box.findControl("ctl_Icon")->bkImage(), "file='image_windows_48x48@2x.png'");
  ui::testing::click(box.findControl("btn_ok"));
  EXPECT_EQ(box.result(), CMessageBoxConnect::kNoAnswer);
}

// The decision handler hears each answer once, while the box is still up:
// the answer does not wait for the modal run to end.
TEST_F(ApprovalBoxTest, TheDecisionHandlerHearsTheAnswerBeforeTheBoxCloses) {
  struct Case {
    const char* what;
    std::function<void(CMessageBoxConnect&)> act;
    std::vector<int> heard;
  } cases[] = {
      {"accept",
       [](CMessageBoxConnect& b) { ui::testing::click(b.findControl("btn_ok")); },
       {CMessageBoxConnect::kAccepted}},
      {"refuse, then accept",
       [](CMessageBoxConnect& b) {
         ui::testing::click(b.findControl("btn_no"));
         ui::testing::click(b.findControl("btn_ok"));
       },
       {CMessageBoxConnect::kRefused}},
      {"timeout", [](CMessageBoxConnect& b) { ticks(b, 61); }, {CMessageBoxConnect::kTimedOut}},
      {"withdrawn", [](CMessageBoxConnect& b) { ui::postMessage(b.hwnd(), ui::WM_CLOSE); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMessageBoxConnect box;
    std::vector<int> heard;
    bool upWhenHeard = true;
    box.setOnDecision([&](int result) {
      heard.push_back(result);
      upWhenHeard = upWhenHeard && box.isVisible();
    });
    open(box);
    runModal(box, main_.hwnd(), c.act);
    EXPECT_EQ(heard, c.heard);
    EXPECT_TRUE(upWhenHeard);
  }
}

TEST_F(ApprovalBoxTest, MovesAboveWhatItMustNotCover) {
  struct Case {
    int bottom;
    ui::Rect rect;
  } cases[] = {
      {892, ui::Rect{1520, 632, 1912, 884}},    // above a session panel at the corner
      {1040, ui::Rect{1520, 780, 1912, 1032}},  // the corner itself
      {5000, ui::Rect{1520, 780, 1912, 1032}},  // never below the work area
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bottom);
    CMessageBoxConnect box;
    open(box);
    box.moveToCorner(c.bottom);
    EXPECT_EQ(box.windowRect(), c.rect);
  }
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
