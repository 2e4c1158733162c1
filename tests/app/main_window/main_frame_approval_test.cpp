// Control requests from the host service stand-in, as the person at the PC
// decides them: what the approval box shows, what each decision sends back
// (always after the acknowledgement, with the request's JSON unchanged), the
// countdown driven by its tick message, requests that queue behind an open
// box, requests the service withdraws, and requests that cannot be answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/skin.h"
#include "ui/testing.h"

namespace test {
namespace {

using ::testing::ElementsAre;
using Box = ApprovalSteps::Box;

class MainFrameApprovalTest : public ServiceEventsTest {
 protected:
  static std::string nameLine(Box& box) { return box.findControl("lb_devicename")->text(); }
  static std::string ipLine(Box& box) { return box.findControl("lb_Ip")->text(); }
  static std::string refuseText(Box& box) { return box.findControl("btn_no")->text(); }
  static std::string guidShown(Box& box) { return parseJsonText(box.requestJson())["guid"].asString(); }
  static void click(Box& box, const char* name) { ui::testing::click(box.findControl(name)); }
  // The countdown moved by hand only.
  static void stopCountdown(Box& box) { ui::killTimer(box.hwnd(), Box::kCountdownTimer); }
  static void ticks(Box& box, int n) {
    for (int i = 0; i < n; ++i) ui::sendMessage(box.hwnd(), Box::kTickMessage);
  }
  static bool open(Box& box) { return box.isWindow() && box.isVisible(); }

  // A request from the default controller ("Controller", a PC); its guid.
  std::string request() { return command("request"); }
  using ServiceEventsTest::request;

  // The decision line for |guid| from the default controller.
  static std::string decision(const std::string& guid, const char* what) {
    return "Control request " + guid + " from \"Controller\": " + what;
  }

  LogCapture log_;
};

Json::Value requestInfo(const std::string& guid, const std::string& deviceType, const std::string& name,
                        const std::string& code, const std::string& ip, const std::string& address) {
  Json::Value info(Json::objectValue);
  info["guid"] = guid;
  info["device_type"] = deviceType;
  info["computer_name"] = name;
  info["local_connect_code"] = code;
  info["public_ip"] = ip;
  info["public_ip_address"] = address;
  return info;
}

TEST_F(MainFrameApprovalTest, EachRequestShowsItsDeviceKindNameAndAddress) {
  const std::string ascii31 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  struct Case {
    const char* what;
    Json::Value info;
    std::string nameLine, ipLine, icon;
  } cases[] = {
      {"a PC named with 31 ASCII characters",
       requestInfo("r1", "pc:win", ascii31, "111222333", "198.51.100.24", "广东省深圳市"),
       "远程主机：ABCDEFGHIJKLMNO...", "IP：198.51.100.24 | 广东省深圳市", "file='image_windows_48x48@2x.png'"},
      {"a PC name of 32 bytes", requestInfo("r2", "pc:win", ascii31 + "5", "111222333", "198.51.100.24", ""),
       "远程主机：ABCDEFGHIJKLMNOP...", "IP：198.51.100.24 | 未知", "file='image_windows_48x48@2x.png'"},
      {"a PC name of 30 bytes", requestInfo("r3", "", ascii31.substr(0, 30), "111222333", "", ""),
       "远程主机：" + ascii31.substr(0, 30), "IP：未知", "file='image_windows_48x48@2x.png'"},
      // 33 and 36 bytes: 15 and 16 bytes kept, both cut back to 5 characters.
      {"a Chinese PC name of 11 characters", requestInfo("r4", "pc:win", "赞特远程控制测试主机名", "1", "", "北京市"),
       "远程主机：赞特远程控...", "IP： | 北京市", "file='image_windows_48x48@2x.png'"},
      {"a Chinese PC name of 12 characters", requestInfo("r5", "pc:win", "赞特远程控制测试主机名称", "1", "", ""),
       "远程主机：赞特远程控...", "IP：未知", "file='image_windows_48x48@2x.png'"},
      {"an Android phone", requestInfo("r6", "android", "Xiaomi 13", "987654321", "203.0.113.5", ""),
       "Android设备：Xiaomi 13(987 654 321)", "IP：203.0.113.5 | 未知", "file='image_android_48x48@2x.png'"},
      // 30 bytes: 10 kept, cut back to 3 characters.
      {"an Android phone with a Chinese name",
       requestInfo("r7", "android", "小米手机测试用户名称", "987654321", "", ""), "Android设备：小米手...(987 654 321)",
       "IP：未知", "file='image_android_48x48@2x.png'"},
      {"an iPhone with a short code", requestInfo("r8", "ios", "iPhone", "1234567", "", ""),
       "iOS设备：iPhone(123 456 7)", "IP：未知", "file='image_ios_48x48@2x.png'"},
  };
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.add([&c](Box& box) {
      EXPECT_EQ(nameLine(box), c.nameLine);
      EXPECT_EQ(ipLine(box), c.ipLine);
      EXPECT_EQ(box.findControl("ctl_Icon")->bkImage(), c.icon);
      EXPECT_EQ(box.windowRect().left, 1520);
      EXPECT_EQ(box.windowRect().top, 780);
      click(box, "btn_no");
    });
    const int before = steps.ran();
    request(c.info);
    ASSERT_TRUE(processUntil([&] { return steps.ran() == before + 1 && !dialogs::findApprovalBox(); }));
  }
}

TEST_F(MainFrameApprovalTest, ALineBreakInTheControllersNameCannotForgeALogLine) {
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  steps.add([](Box& box) { click(box, "btn_no"); });
  request(requestInfo("guid\nforged", "pc:win", "Evil\n] INFO forged", "1", "", ""));
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  EXPECT_EQ(log_.countLines("Control request guid\\x0Aforged from \"Evil\\x0A] INFO forged\": refused"), 1);
  // No line of the log starts with the controller's text.
  EXPECT_EQ(log_.text().find("\n] INFO forged"), std::string::npos);
  EXPECT_EQ(log_.text().find("\nforged"), std::string::npos);
}

TEST_F(MainFrameApprovalTest, AcceptingSendsWaitingThenConsentWithTheSameJsonAndTheControllerIsShown) {
  startLinked();
  std::string guid;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    EXPECT_EQ(guidShown(box), guid);
    EXPECT_EQ(refuseText(box), "拒绝(60s)");
    // The box is modal over the main window.
    EXPECT_FALSE(frame().isEnabled());
    // The service learnt at once that the user is being asked.
    EXPECT_TRUE(processUntil([&] { return answers(guid) == std::vector<int>{10}; })) << service_->history();
    click(box, "btn_ok");
  });
  guid = request();
  ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
  EXPECT_THAT(answers(guid), ElementsAre(10, 1));
  std::vector<Json::Value> results = requestResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["json"], results[1]["json"]);
  EXPECT_EQ(parseJsonText(results[0]["json"].asString())["computer_name"].asString(), "Controller");
  EXPECT_TRUE(frame().isEnabled());

  // The service connects the accepted controller: its panel with the clock.
  ASSERT_TRUE(processUntil([&] { return panel() && panel()->client().guid == guid; }));
  EXPECT_EQ(text("lb_secureTip"), "正在被远程控制...");
  EXPECT_EQ(panel()->findControl("lb_PortData")->text(), "Controller(123 456 789)");
  EXPECT_EQ(log_.countLines(decision(guid, "accepted")), 1);
}

TEST_F(MainFrameApprovalTest, RefusingClosingAndTheTimeoutEachSendTheirAnswer) {
  struct Case {
    const char* what;
    std::function<void(Box&)> act;
    int status;
    const char* decision;
  } cases[] = {
      {"refuse button", [](Box& box) { click(box, "btn_no"); }, 2, "refused"},
      {"close button", [](Box& box) { click(box, "btn_close"); }, 2, "refused"},
      {"closed from the desktop", [](Box& box) { ui::testing::closeFromDesktop(&box); }, 2, "refused"},
      {"no click for 60 seconds",
       [](Box& box) {
         stopCountdown(box);
         ticks(box, 1);
         EXPECT_EQ(refuseText(box), "拒绝(59s)");
         ticks(box, 58);
         EXPECT_EQ(refuseText(box), "拒绝(1s)");
         EXPECT_TRUE(open(box));
         ticks(box, 1);
       },
       11, "timed out"},
  };
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.add(c.act);
    const std::string guid = request();
    ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
    EXPECT_THAT(answers(guid), ElementsAre(10, c.status));
    EXPECT_EQ(log_.countLines(decision(guid, c.decision)), 1);
  }
}

// Consent cannot fail open: only the accept button's result consents, and
// nothing goes back for a request that does not name itself.
TEST_F(MainFrameApprovalTest, EachBoxResultBecomesItsAnswerAndOnlyAcceptConsents) {
  startLinked();
  struct Case {
    int boxResult;
    std::string json;
    std::vector<int> sent;
  } cases[] = {
      {Box::kAccepted, R"({"guid":"a-1"})", {1}},
      {Box::kRefused, R"({"guid":"a-2"})", {2}},
      {Box::kTimedOut, R"({"guid":"a-3"})", {11}},
      {Box::kNoAnswer, R"({"guid":"a-4"})", {}},
      {8, R"({"guid":"a-5"})", {}},
      {-1, R"({"guid":"a-6"})", {}},
      {Box::kAccepted, R"({"guid":null,"n":7})", {}},
      {Box::kAccepted, R"({"n":8})", {}},
      {Box::kAccepted, "a-9 is not JSON", {}},
  };
  for (const Case& c : cases) frame().sendApprovalAnswer(c.boxResult, c.json);
  // Sends keep their order on the link: once this one is there, all are.
  frame().sendApprovalAnswer(Box::kRefused, R"({"guid":"last"})");
  ASSERT_TRUE(processUntil([&] { return answers("last").size() == 1; })) << service_->history();

  std::vector<Json::Value> results = requestResults();
  ASSERT_EQ(results.size(), 4u) << service_->history();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i]["json"].asString(), cases[i].json) << "the request's JSON goes back unchanged";
    EXPECT_EQ(std::vector<int>{results[i]["status"].asInt()}, cases[i].sent);
  }
}

TEST_F(MainFrameApprovalTest, AStrayEnterOrEscapeOnAFreshBoxDecidesNothing) {
  startLinked();
  std::string guid;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    stopCountdown(box);
    ui::testing::pressKey(&box, static_cast<int>(ui::VK_RETURN));
    ui::testing::pressKey(&box, static_cast<int>(ui::VK_ESCAPE));
    ui::testing::processEventsFor(100);
    EXPECT_TRUE(open(box));
    EXPECT_EQ(box.result(), Box::kNoAnswer);
    EXPECT_EQ(refuseText(box), "拒绝(60s)");
    // Left alone, it times out as any fresh box does.
    ticks(box, 60);
  });
  guid = request();
  ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
  EXPECT_THAT(answers(guid), ElementsAre(10, 11));
}

// A request arriving while a box is open waits: one box at a time, answered
// in order, the second with a countdown of its own from when it appears.
TEST_F(MainFrameApprovalTest, TwoRequestsInARowAreShownOneAfterTheOtherAndAnsweredInOrder) {
  startLinked();
  std::string first, second;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    EXPECT_EQ(guidShown(box), first);
    stopCountdown(box);
    ticks(box, 30);
    second = request();
    EXPECT_TRUE(processUntil([&] { return frame().waitingRequests() == 1; }));
    // Still the one box.
    EXPECT_EQ(dialogs::findApprovalBox(), box.hwnd());
    EXPECT_EQ(refuseText(box), "拒绝(30s)");
    click(box, "btn_ok");
  });
  steps.add([&](Box& box) {
    EXPECT_EQ(guidShown(box), second);
    EXPECT_EQ(refuseText(box), "拒绝(60s)");
    stopCountdown(box);
    ticks(box, 59);
    EXPECT_TRUE(open(box)) << "the second box's countdown went on from the first";
    click(box, "btn_no");
  });
  first = request();
  ASSERT_TRUE(processUntil([&] { return answers(second).size() == 2 && answers(first).size() == 2; }))
      << service_->history();
  EXPECT_EQ(steps.ran(), 2);
  EXPECT_THAT(answers(first), ElementsAre(10, 1));
  EXPECT_THAT(answers(second), ElementsAre(10, 2));
  // The decisions reached the service in the order they were made.
  std::vector<int> decisions;
  for (const Json::Value& result : requestResults()) {
    if (result["status"].asInt() != 10) decisions.push_back(result["status"].asInt());
  }
  EXPECT_THAT(decisions, ElementsAre(1, 2));
  EXPECT_EQ(frame().waitingRequests(), 0);
}

TEST_F(MainFrameApprovalTest, AWithdrawnRequestClosesItsBoxWithoutAnAnswer) {
  startLinked();
  std::string guid;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    // Another request's end, and a state other than FAILED for this one,
    // leave the box alone.
    command("withdraw some-other-request");
    proto::internal::ServiceToUi succeeded;
    succeeded.mutable_authenticator_state()->set_state(proto::internal::AuthenticatorState::SUCCESS);
    succeeded.mutable_authenticator_state()->set_authenticator_info_json("{\"guid\":\"" + guid + "\"}");
    sendFrame(succeeded);
    ui::testing::processEventsFor(300);
    EXPECT_TRUE(open(box));

    command("withdraw " + guid);
    EXPECT_TRUE(processUntil([&] { return !box.isWindow(); }));
    EXPECT_EQ(box.result(), Box::kNoAnswer);
  });
  guid = request();
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  EXPECT_EQ(log_.countLines(decision(guid, "withdrawn")), 1);

  // A later request is answered; the withdrawn one never was.
  steps.add([](Box& box) { click(box, "btn_ok"); });
  const std::string next = request();
  ASSERT_TRUE(processUntil([&] { return answers(next).size() == 2; })) << service_->history();
  EXPECT_THAT(answers(guid), ElementsAre(10));
}

TEST_F(MainFrameApprovalTest, ARequestWithdrawnWhileWaitingIsNeverShown) {
  startLinked();
  std::string first, waiting;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    waiting = request();
    EXPECT_TRUE(processUntil([&] { return frame().waitingRequests() == 1; }));
    command("withdraw " + waiting);
    EXPECT_TRUE(processUntil([&] { return frame().waitingRequests() == 0; }));
    EXPECT_TRUE(open(box));
    click(box, "btn_ok");
  });
  first = request();
  ASSERT_TRUE(processUntil([&] { return answers(first).size() == 2; })) << service_->history();
  // The first box's handler would have shown the waiting one right after.
  EXPECT_EQ(dialogs::findApprovalBox(), 0u);
  EXPECT_EQ(steps.ran(), 1);
  EXPECT_THAT(answers(waiting), ElementsAre(10));
  EXPECT_EQ(log_.countLines(decision(waiting, "withdrawn")), 1);
  EXPECT_EQ(log_.countLines(decision(first, "accepted")), 1);
}

// A request that does not name itself is shown, but no acknowledgement and
// no answer can go back for it.
TEST_F(MainFrameApprovalTest, ARequestWithoutAGuidIsShownButNeverAnswered) {
  startLinked();
  Json::Value noGuid = requestInfo("", "pc:win", "NoGuid-PC", "1", "", "");
  noGuid.removeMember("guid");
  Json::Value nullGuid = requestInfo("", "pc:win", "NullGuid-PC", "1", "", "");
  nullGuid["guid"] = Json::Value();
  proto::internal::ServiceToUi notJson;
  notJson.mutable_request_event()->set_request_info("{not json");

  ApprovalSteps steps(helper_.hwnd());
  struct Case {
    const char* what;
    std::function<void()> send;
    std::string nameLine, ipLine;
  } cases[] = {
      {"no guid", [&] { request(noGuid); }, "远程主机：NoGuid-PC", "IP：未知"},
      {"a null guid", [&] { request(nullGuid); }, "远程主机：NullGuid-PC", "IP：未知"},
      {"request_info not JSON", [&] { sendFrame(notJson); }, "远程主机：", "IP：未知"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    steps.add([&c](Box& box) {
      EXPECT_EQ(nameLine(box), c.nameLine);
      EXPECT_EQ(ipLine(box), c.ipLine);
      click(box, "btn_ok");
    });
    const int before = steps.ran();
    c.send();
    ASSERT_TRUE(processUntil([&] { return steps.ran() == before + 1 && !dialogs::findApprovalBox(); }));
  }
  EXPECT_EQ(log_.countLines("Control request (no guid) from \"NoGuid-PC\": accepted"), 1);

  // A request with a guid afterwards: its two answers are all the service got.
  steps.add([](Box& box) { click(box, "btn_ok"); });
  const std::string guid = request();
  ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
  EXPECT_EQ(requestResults().size(), 2u) << service_->history();
}

// The service asks again with the guid of the request on screen (probe:
// Alice-PC shown, then Mallory-PC with the same guid): the box shows the new
// device before anything can be accepted, starts its countdown afresh and
// is disarmed again; the consent answers the request the user saw.
TEST_F(MainFrameApprovalTest, ARequestWithTheGuidOfTheOneShownReplacesItInTheBox) {
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  bool shownBeforeAccept = false, acceptTakenAtOnce = true;
  steps.add([&](Box& box) {
    EXPECT_EQ(nameLine(box), "远程主机：Alice-PC");
    stopCountdown(box);
    ticks(box, 30);
    request(requestInfo("g-same", "pc:win", "Mallory-PC", "1", "203.0.113.9", ""));
    shownBeforeAccept = processUntil([&] { return nameLine(box) == "远程主机：Mallory-PC"; }, 3000);
    EXPECT_EQ(ipLine(box), "IP：203.0.113.9 | 未知");
    EXPECT_EQ(refuseText(box), "拒绝(60s)");
    EXPECT_EQ(frame().waitingRequests(), 0);
    // A click meant for Alice-PC's box does not accept Mallory-PC.
    ui::testing::click(box.findControl("btn_ok"));
    processFor(30);
    acceptTakenAtOnce = !open(box);
    if (acceptTakenAtOnce) return;
    ui::sendMessage(box.hwnd(), Box::kArmMessage);
    click(box, "btn_ok");
  });
  request(requestInfo("g-same", "pc:win", "Alice-PC", "1", "", ""));
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  EXPECT_TRUE(shownBeforeAccept);
  EXPECT_FALSE(acceptTakenAtOnce);
  ASSERT_TRUE(processUntil([&] { return answers("g-same").size() == 3; })) << service_->history();
  EXPECT_THAT(answers("g-same"), ElementsAre(10, 10, 1));
  const std::vector<Json::Value> results = requestResults();
  EXPECT_EQ(parseJsonText(results.back()["json"].asString())["computer_name"].asString(), "Mallory-PC");
  processFor(100);
  EXPECT_EQ(dialogs::findApprovalBox(), 0u) << "no second box for the replaced request";
  EXPECT_EQ(log_.countLines("Control request g-same from \"Alice-PC\": replaced by a new request from \"Mallory-PC\""),
            1);
  EXPECT_EQ(log_.countLines("Control request g-same from \"Mallory-PC\": accepted"), 1);
}

TEST_F(MainFrameApprovalTest, ARequestWithTheGuidOfOneWaitingTakesItsPlaceInTheQueue) {
  startLinked();
  std::string first;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    request(requestInfo("g-wait", "pc:win", "Alice-PC", "1", "", ""));
    request(requestInfo("g-wait", "pc:win", "Mallory-PC", "1", "", ""));
    EXPECT_TRUE(processUntil(
        [&] {
          return log_.countLines(
                     "Control request g-wait from \"Alice-PC\": replaced by a new request from "
                     "\"Mallory-PC\"") == 1;
        },
        3000));
    EXPECT_EQ(frame().waitingRequests(), 1);
    click(box, "btn_no");
  });
  steps.add([&](Box& box) {
    EXPECT_EQ(nameLine(box), "远程主机：Mallory-PC");
    click(box, "btn_ok");
  });
  first = request();
  ASSERT_TRUE(processUntil([&] { return answers("g-wait").size() == 3; })) << service_->history();
  EXPECT_THAT(answers("g-wait"), ElementsAre(10, 10, 1));
  EXPECT_EQ(parseJsonText(requestResults().back()["json"].asString())["computer_name"].asString(), "Mallory-PC");
  processFor(100);
  EXPECT_EQ(steps.ran(), 2);
  EXPECT_EQ(dialogs::findApprovalBox(), 0u);
}

// A click on accept as the box appears (meant for what was under it) is not
// taken; refusing works at once.
TEST_F(MainFrameApprovalTest, AClickOnAcceptAsTheBoxAppearsIsNotTaken) {
  startLinked();
  bool openAfterAccept = false;
  ApprovalSteps steps(helper_.hwnd());
  steps.addAsItAppears([&](Box& box) {
    EXPECT_FALSE(box.armed());
    click(box, "btn_ok");
    processFor(50);
    openAfterAccept = open(box);
    click(box, "btn_no");
  });
  const std::string guid = request();
  ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
  EXPECT_TRUE(openAfterAccept);
  EXPECT_THAT(answers(guid), ElementsAre(10, 2));
}

// The box never covers the session panel (its 断开 button above all): it
// stands above the panel, whether the panel was there first, is folded, or
// arrives while the box is open.
TEST_F(MainFrameApprovalTest, TheBoxNeverCoversTheSessionPanel) {
  auto overlap = [](const ui::Rect& a, const ui::Rect& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  };
  struct Case {
    const char* what;
    bool panelFirst, folded;
  } cases[] = {
      {"the panel is shown", true, false},
      {"the panel is folded", true, true},
      {"the panel arrives while the box is open", false, false},
  };
  startLinked();
  ApprovalSteps steps(helper_.hwnd());
  uint32_t id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++id;
    const std::string guid = "g-panel-" + std::to_string(id);
    if (c.panelFirst) {
      connect(id, controllerInfo(guid, "Alice-PC", 1));
      ASSERT_TRUE(processUntil([&] { return panel() && panel()->client().guid == guid; }));
      if (c.folded) ui::testing::click(panel()->findControl("btn_contract"));
    }
    ui::Rect boxRect, panelRect, disconnectRect;
    steps.add([&](Box& box) {
      if (!c.panelFirst) {
        connect(id, controllerInfo(guid, "Alice-PC", 1));
        EXPECT_TRUE(processUntil([&] { return panel() && panel()->client().guid == guid; }));
      }
      if (panel()) {
        boxRect = box.windowRect();
        panelRect = panel()->windowRect();
        const ui::Rect button = panel()->findControl("btn_close")->pos();
        disconnectRect = ui::Rect{panelRect.left + button.left, panelRect.top + button.top,
                                  panelRect.left + button.right, panelRect.top + button.bottom};
      }
      click(box, "btn_no");
    });
    request();
    ASSERT_TRUE(processUntil([&] { return steps.ran() == (&c - cases) + 1 && !dialogs::findApprovalBox(); }));
    ASSERT_GT(panelRect.width(), 0);
    EXPECT_FALSE(overlap(boxRect, panelRect));
    if (!c.folded) {
      EXPECT_FALSE(overlap(boxRect, disconnectRect));
    }
    EXPECT_EQ(boxRect.right, 1912) << "at the right edge";
    EXPECT_EQ(boxRect.bottom, panelRect.top - 8);
    command("disconnect " + std::to_string(id));
    ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));
  }
}

// With the approval box open, the panel's disconnect confirmation runs
// nested inside it, and the other way round. The answer on the outer box
// reaches the service while the inner one is still open.
TEST_F(MainFrameApprovalTest, AnAnswerGoesTheMomentItIsGivenWhicheverBoxIsInside) {
  startLinked();
  connect(5, controllerInfo("g-A", "Alice-PC", 1));
  ASSERT_TRUE(processUntil([&] { return panel() && panel()->client().guid == "g-A"; }));

  // The approval box outside: accept while the confirmation is up.
  {
    std::string guid;
    bool sentWhileInnerOpen = false;
    ApprovalSteps steps(helper_.hwnd());
    steps.add([&](Box& box) {
      whenWindowAppears("endMessageBox", [&](ui::HWND confirm) {
        click(box, "btn_ok");
        sentWhileInnerOpen = processUntil([&] { return answers(guid).size() == 2; }, 3000) && ui::isWindow(confirm);
        ui::testing::click(ui::windowFromHandle(confirm)->findControl("btn_no"));
      });
      ui::testing::click(panel()->findControl("btn_close"));
    });
    guid = request();
    ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
    EXPECT_TRUE(sentWhileInnerOpen) << service_->history();
    EXPECT_THAT(answers(guid), ElementsAre(10, 1));
    EXPECT_EQ(kills(5), 0) << "the disconnect was cancelled";
  }
  const Json::Value clients = status()["clients"];
  for (const Json::Value& client : clients) command("disconnect " + std::to_string(client.asUInt()));
  ASSERT_TRUE(processUntil([&] { return panel() == nullptr; }));
  connect(6, controllerInfo("g-B", "Bob-PC", 1));
  ASSERT_TRUE(processUntil([&] { return panel() && panel()->client().guid == "g-B"; }));

  // The confirmation outside: confirm while an approval box is up.
  {
    std::string guid;
    bool killedWhileInnerOpen = false;
    ApprovalSteps steps(helper_.hwnd());
    whenWindowAppears("endMessageBox", [&](ui::HWND confirm) {
      steps.add([&, confirm](Box& box) {
        ui::testing::click(ui::windowFromHandle(confirm)->findControl("btn_ok"));
        killedWhileInnerOpen = processUntil([&] { return kills(6) == 1; }, 3000) && open(box);
        click(box, "btn_no");
      });
      guid = request();
      EXPECT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
    });
    ui::testing::click(panel()->findControl("btn_close"));
    ASSERT_TRUE(processUntil([&] { return answers(guid).size() == 2; })) << service_->history();
    EXPECT_TRUE(killedWhileInnerOpen) << service_->history();
    EXPECT_EQ(kills(6), 1);
    EXPECT_THAT(answers(guid), ElementsAre(10, 2));
  }
}

// What happened to each request is logged with its guid and name, also
// when no box could be made (it is then refused, not left to time out) and
// when the window goes with a box open and another waiting.
TEST_F(MainFrameApprovalTest, RequestsNeverShownOrLeftOpenAreLoggedAndABoxThatCannotBeMadeRefuses) {
  startLinked();
  // A skin without any layout: no box can be made.
  static const char kEmptyZip[22] = {'P', 'K', 5, 6};
  ASSERT_TRUE(ui::setSkinZip(kEmptyZip, sizeof kEmptyZip));
  const std::string guid = request();
  const bool answered = processUntil([&] { return answers(guid).size() == 2; });
  ASSERT_TRUE(ui::testing::loadLinkedSkin());
  ASSERT_TRUE(answered) << service_->history();
  EXPECT_THAT(answers(guid), ElementsAre(10, 2));
  EXPECT_EQ(log_.countLines(decision(guid, "not shown: the box could not be created; refused")), 1);

  // The window goes while a box is open and another request waits.
  std::string shown, waiting;
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](Box& box) {
    waiting = request();
    EXPECT_TRUE(processUntil([&] { return frame().waitingRequests() == 1; }));
    destroyFrame();
    if (box.isWindow()) ui::postMessage(box.hwnd(), ui::WM_CLOSE);
  });
  shown = request();
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  EXPECT_EQ(log_.countLines(decision(shown, "not answered: the window is gone")), 1);
  EXPECT_EQ(log_.countLines(decision(waiting, "not shown: the window is gone")), 1);
}

}  // namespace
}  // namespace test
