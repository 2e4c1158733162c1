// The desktop notifications the main window sends, received by a stand-in
// notification service on a private session bus: a control request while
// the window is not the active one (with the approval box in front), a
// session's start and end with its duration, the tray's tooltip through a
// session, the service's report of repeated wrong passwords, and never a
// password or a code in any of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/scoped_env.h"
#include "ui/controls.h"
#include "ui/testing_desktop.h"
#include "ui/tray_icon.h"

namespace test {
namespace {

using Box = ApprovalSteps::Box;
using Call = ui::testing::FakeNotificationService::Call;

class MainFrameNoticesTest : public ServiceEventsTest {
 protected:
  void SetUp() override {
    if (!bus_.available()) GTEST_SKIP() << bus_.problem();
    ServiceEventsTest::SetUp();
    env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str());
    notices_ = std::make_unique<ui::testing::FakeNotificationService>(bus_.address());
    ASSERT_TRUE(notices_->ready());
    dependencies().desktopNotifications = true;
  }
  void TearDown() override {
    ServiceEventsTest::TearDown();
    notices_.reset();
    env_.reset();
  }

  // The user is elsewhere: the main window is minimised.
  void leaveWindow() {
    frame().showWindow(ui::SW_MINIMIZE);
    ASSERT_TRUE(processUntil([this] { return !frame().isActive(); }));
  }
  std::vector<Call> calls() const { return notices_->calls(); }
  bool callsReach(size_t n) {
    return processUntil([&] { return calls().size() >= n; }, 20000);
  }
  // "summary | body" of every notification so far.
  std::vector<std::string> said() const {
    std::vector<std::string> out;
    for (const Call& c : calls()) out.push_back(c.summary + " | " + c.body);
    return out;
  }
  static Json::Value phoneRequest(const std::string& guid) {
    Json::Value info(Json::objectValue);
    info["guid"] = guid;
    info["device_type"] = "android";
    info["computer_name"] = "Xiaomi 13";
    info["local_connect_code"] = "987654321";
    info["local_verify_code"] = "q7w8e9";  // what a controller may carry along
    info["public_ip"] = "203.0.113.5";
    return info;
  }

  // A desktop with a tray while it lives (the offscreen one has none).
  struct PretendTray {
    PretendTray() { ui::testing::setTrayAvailableForTesting(true); }
    ~PretendTray() { ui::testing::setTrayAvailableForTesting(std::nullopt); }
  };

  PrivateSessionBus bus_;
  std::unique_ptr<ScopedEnv> env_;
  std::unique_ptr<ui::testing::FakeNotificationService> notices_;
};

TEST_F(MainFrameNoticesTest, ARequestWhileTheWindowIsNotActiveIsNotifiedAndItsBoxComesToTheFront) {
  startLinked();
  leaveWindow();
  ApprovalSteps steps(helper_.hwnd());
  bool boxInFront = false;
  steps.add([&](Box& box) {
    boxInFront = processUntil([&] { return box.isActive(); });
    ui::testing::click(box.findControl("btn_no"));
  });
  request(phoneRequest("r-away"));
  ASSERT_TRUE(callsReach(1));
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  EXPECT_TRUE(boxInFront);
  EXPECT_THAT(said(), ::testing::ElementsAre("远程控制请求 | Android设备 Xiaomi 13 请求远程控制本机"));
  EXPECT_EQ(calls()[0].appName, "赞特远控Lite");
}

TEST_F(MainFrameNoticesTest, ARequestWhileTheWindowIsActiveIsOnlyTheBox) {
  startLinked();
  frame().bringToFront();
  ASSERT_TRUE(processUntil([&] { return frame().isActive(); }));
  ApprovalSteps steps(helper_.hwnd());
  steps.add([](Box& box) { ui::testing::click(box.findControl("btn_no")); });
  request(phoneRequest("r-here"));
  ASSERT_TRUE(processUntil([&] { return steps.ran() == 1 && !dialogs::findApprovalBox(); }));
  // A session notice after it arrives behind anything the request sent.
  connect(3, controllerInfo("g-3", "Bob-PC", 1));
  ASSERT_TRUE(callsReach(1));
  EXPECT_THAT(said(), ::testing::ElementsAre("远程控制已开始 | Bob-PC 正在远程控制本机"));
}

TEST_F(MainFrameNoticesTest, ASessionsStartAndEndAreNotifiedWithItsDuration) {
  PretendTray tray_available;
  startLinked();
  ui::TrayIcon* tray = frame().trayIcon();
  ASSERT_NE(tray, nullptr);

  connect(7, controllerInfo("g-7", "Alice-PC", 1));
  ASSERT_TRUE(callsReach(1));
  EXPECT_EQ(tray->toolTip(), "正在被远程控制...");
  // A second session of the same device, and a file transfer of another:
  // no new session to tell of.
  connect(8, controllerInfo("g-7", "Alice-PC", 2));
  connect(9, controllerInfo("g-9", "Files-PC", 4));
  now_ += 65;
  command("disconnect 9");
  command("disconnect 8");
  command("disconnect 7");
  ASSERT_TRUE(callsReach(2));
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  EXPECT_EQ(tray->toolTip(), "已开启安全加密模式");
  EXPECT_THAT(said(), ::testing::ElementsAre("远程控制已开始 | Alice-PC 正在远程控制本机",
                                             "远程控制已结束 | Alice-PC 已结束远程控制，时长 00:01:05"));
}

TEST_F(MainFrameNoticesTest, NoNotificationCarriesAPasswordOrACode) {
  settings_->setVerifyCode("k7m3p9");
  startLinked();
  const std::string password = text("et_checkCode");
  ASSERT_EQ(password, "k7m3p9");
  leaveWindow();
  ApprovalSteps steps(helper_.hwnd());
  steps.add([](Box& box) { ui::testing::click(box.findControl("btn_ok")); });
  request(phoneRequest("r-secret"));
  Json::Value phone = controllerInfo("r-secret", "Xiaomi 13", 1, "android", "987654321");
  phone["local_verify_code"] = "q7w8e9";
  connect(5, phone);
  command("disconnect 5");
  ASSERT_TRUE(callsReach(3));
  for (const Call& c : calls()) {
    SCOPED_TRACE(c.summary + " | " + c.body);
    std::string all = c.appName + c.appIcon + c.summary + c.body;
    for (const auto& [key, value] : c.hints) all += key + value;
    for (const std::string& secret : {password, std::string("q7w8e9"), std::string("987654321"),
                                      std::string("987 654 321"), std::string(kCode), std::string("123 456 789")}) {
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
  }
}

TEST_F(MainFrameNoticesTest, RepeatedWrongPasswordsAreNotifiedAndMalformedReportsDropped) {
  startLinked();
  auto sendCommand = [this](const std::string& json) {
    proto::internal::ServiceToUi message;
    message.mutable_common_commands()->set_commands_json(json);
    sendFrame(message);
  };
  struct Case {
    const char* name;
    std::vector<std::string> commands;  // sent in order
    std::vector<std::string> expected;  // "summary | body" of the new notices
  };
  const Case cases[] = {
      {"three failures, nothing locked",
       {R"({"op":"PasswordFailures","failures":3,"retryAfter":0})"},
       {"连接密码多次输入错误 | 连接密码已连续输入错误 3 次"}},
      {"five failures, locked for a minute",
       {R"({"op":"PasswordFailures","failures":5,"retryAfter":60})"},
       {"连接密码多次输入错误 | 连接密码已连续输入错误 5 次，60 秒内将拒绝新的连接"}},
      // Each malformed one is dropped; the well-formed one behind them (on
      // the same link, so after them) shows that they were seen and ignored.
      {"malformed values are ignored",
       {R"({"op":"PasswordFailures","failures":"5","retryAfter":60})",
        R"({"op":"PasswordFailures","failures":3.5,"retryAfter":0})",
        R"({"op":"PasswordFailures","failures":-4,"retryAfter":0})",
        R"({"op":"PasswordFailures","failures":0,"retryAfter":0})",
        R"({"op":"PasswordFailures","failures":99999999999,"retryAfter":0})",
        R"({"op":"PasswordFailures","retryAfter":30})", R"({"op":"PasswordFailures","failures":4,"retryAfter":-1})",
        R"({"op":"PasswordFailures","failures":4,"retryAfter":"60"})",
        R"({"op":"PasswordFailures","failures":4,"retryAfter":true})",
        R"({"op":"PasswordFailures","failures":4,"retryAfter":999999999})",
        R"({"op":"PasswordFailures","failures":[4],"retryAfter":0})",
        R"({"op":"PasswordFailures","failures":7,"retryAfter":30})"},
       {"连接密码多次输入错误 | 连接密码已连续输入错误 7 次，30 秒内将拒绝新的连接"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = calls().size();
    for (const std::string& json : c.commands) sendCommand(json);
    ASSERT_TRUE(callsReach(before + c.expected.size()));
    const std::vector<std::string> all = said();
    EXPECT_THAT(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                ::testing::ElementsAreArray(c.expected));
  }
}

TEST_F(MainFrameNoticesTest, ADesktopTheServiceCannotShowIsNotifiedAndUnknownReasonsDropped) {
  startLinked();
  proto::internal::ServiceToUi message;
  // The unknown reasons go first on the same link: the one notice that
  // follows shows they were seen and dropped.
  for (const char* json :
       {R"({"op":"DesktopUnavailable","reason":"mir"})", R"({"op":"DesktopUnavailable"})",
        R"({"op":"DesktopUnavailable","reason":["wayland"]})", R"({"op":"DesktopUnavailable","reason":"wayland"})"}) {
    message.mutable_common_commands()->set_commands_json(json);
    sendFrame(message);
  }
  ASSERT_TRUE(callsReach(1));
  EXPECT_THAT(said(), ::testing::ElementsAre("远程桌面不可用 | 本机当前是 Wayland 会话，远程控制无法显示或操作桌面；"
                                             "请注销后选择 X11（Xorg）会话登录"));
}

}  // namespace
}  // namespace test
