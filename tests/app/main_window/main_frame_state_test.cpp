// The main window's connection states as the user sees them in the status
// line, and what drives them: the start-up loop, the signalling client's
// status texts, the single logon attempt and the restricted service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/main_window_messages.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace test {
namespace {

using ::testing::Contains;

constexpr char kLock[] = "image_bottom_lock_14x14@2x.png";
constexpr char kDisconnected[] = "file='image_bottom_disconneceted_14x14@2x.png'";

// What the status line and the code row show.
struct Look {
  std::string tip;
  bool statusIcon;
  std::string icon;  // checked only when the icon shows
  bool animation;
  int page;
  bool codeShown;
};

class MainFrameStateTest : public MainFrameTest {
 protected:
  Look look() {
    Look l;
    l.tip = text("lb_secureTip");
    l.statusIcon = visible("ctl_status");
    l.icon = l.statusIcon ? control("ctl_status")->bkImage() : "";
    l.animation = visible("Gif_connect");
    l.page = control<ui::TabLayout>("tab_netStatus")->currentSel();
    l.codeShown = visible("ed_deviceCode") && visible("et_checkCode");
    return l;
  }
  void expectLook(const Look& want) {
    Look got = look();
    EXPECT_EQ(got.tip, want.tip);
    EXPECT_EQ(got.statusIcon, want.statusIcon) << want.tip;
    EXPECT_EQ(got.icon, want.icon) << want.tip;
    EXPECT_EQ(got.animation, want.animation) << want.tip;
    EXPECT_EQ(got.page, want.page) << want.tip;
    EXPECT_EQ(got.codeShown, want.codeShown) << want.tip;
  }
  bool looksLike(const std::string& tip) { return text("lb_secureTip") == tip; }

  // Before the first logon the code and password fields show their
  // placeholders.
  const Look kStarting{"正在连接服务器...", false, "", true, 0, true};
  const Look kReconnecting{"正在连接服务器", false, "", true, 0, false};
  const Look kSecure{"已开启安全加密模式", true, kLock, false, 0, true};
  const Look kOffline{"当前网络不可用，请检查", true, kDisconnected, false, 1, false};
};

TEST_F(MainFrameStateTest, StartingUntilRegistrationAndLogonSucceed) {
  registrationSucceeds_ = false;
  start();
  expectLook(kStarting);
  // The loop tries again and again meanwhile.
  ASSERT_TRUE(processUntil([this] { return registrations() >= 3; }));
  expectLook(kStarting);
  EXPECT_EQ(signalling_.infoRequests(), 0);

  registrationSucceeds_ = true;
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectLook(kSecure);
  EXPECT_EQ(text("ed_deviceCode"), "123 456 789");
  EXPECT_TRUE(frame().loggedOn());
  EXPECT_TRUE(control("btn_function")->isFocused());
}

TEST_F(MainFrameStateTest, LostBrokerGoesOfflineThenOneLogonAttemptThenReconnecting) {
  startLoggedOn();
  const int attemptsBefore = signalling_.infoRequests();
  signalling_.infoSucceeds = false;

  // From the signalling worker the change is posted: the window changes on
  // its own thread, once its messages run.
  signalling_.reportStatus("Connect failed!");
  expectLook(kSecure);
  ASSERT_TRUE(processUntil([this] { return looksLike("当前网络不可用，请检查"); }));
  expectLook(kOffline);
  EXPECT_FALSE(frame().loggedOn());
  EXPECT_TRUE(control("btn_function")->isFocused());

  // The reconnect timer makes one logon attempt, and only one.
  ASSERT_TRUE(processUntil([&] { return signalling_.infoRequests() == attemptsBefore + 1; }));
  processFor(4 * dependencies().timing.reconnectMs);
  EXPECT_EQ(signalling_.infoRequests(), attemptsBefore + 1);
  expectLook(kOffline);

  // The broker connection comes back while not logged on: reconnecting and
  // another attempt (which fails, so the state stays) ...
  signalling_.reportStatus("Connect successful!");
  ASSERT_TRUE(processUntil([this] { return !looksLike("当前网络不可用，请检查"); }));
  expectLook(kReconnecting);
  ASSERT_TRUE(processUntil([&] { return signalling_.infoRequests() == attemptsBefore + 2; }));
  processFor(2 * dependencies().timing.reconnectMs);
  expectLook(kReconnecting);
  EXPECT_FALSE(frame().loggedOn());

  // ... and the next one succeeds.
  signalling_.infoSucceeds = true;
  signalling_.reportStatus("Connect successful!");
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectLook(kSecure);
  EXPECT_EQ(signalling_.infoRequests(), attemptsBefore + 3);
  EXPECT_TRUE(frame().loggedOn());
}

TEST_F(MainFrameStateTest, AConnectionThatComesUpWhileLoggedOnChangesNothing) {
  startLoggedOn();
  const int attempts = signalling_.infoRequests();
  for (const char* text : {"Connect successful!", "Connect failed", "connect failed!", "", "logon success"}) {
    signalling_.reportStatus(text);
  }
  processFor(3 * dependencies().timing.reconnectMs);
  expectLook(kSecure);
  EXPECT_EQ(signalling_.infoRequests(), attempts);
}

TEST_F(MainFrameStateTest, ARestrictedServiceSaysSoAndStops) {
  signalling_.restricted = true;
  start();
  ASSERT_TRUE(processUntil([this] { return looksLike("当前服务受限，暂不可用"); }));
  EXPECT_TRUE(visible("Gif_connect")) << "the animation stays as it was";
  EXPECT_EQ(control("ctl_status")->bkImage(), kDisconnected);
  EXPECT_EQ(text("ed_deviceCode"), "--- --- ---");
}

TEST_F(MainFrameStateTest, NoClientsLeftShowsSecureAgain) {
  startLoggedOn();
  control("lb_secureTip")->setText("正在被远程控制...");
  control("ctl_status")->setBkImage("image_bottom_controling_14x14@2x.png");
  ui::postMessage(frame().hwnd(), base::UM_NO_CLIENTS, 0, 0);
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectLook(kSecure);
}

TEST_F(MainFrameStateTest, SignallingReadyStartsTheVersionCheckAndTheReports) {
  startLoggedOn();
  ASSERT_TRUE(processUntil([this] { return versionChecks_.load() == 1; }));
  EXPECT_THAT(reports(), Contains(90000));
  // The shared record takes the client id the signalling client stored.
  settings_->setClientId("pc-00ff");
  ui::sendMessage(frame().hwnd(), base::UM_SIGNALLING_READY, 0, 0);
  EXPECT_EQ(frame().device().mqttClientId, "pc-00ff");
  ASSERT_TRUE(processUntil([this] { return versionChecks_.load() == 2; }));
}

TEST_F(MainFrameStateTest, RegisteredRecordsTakeTheInstallationGuid) {
  dependencies().signalling = nullptr;  // only this test registers
  start();
  auto* record = new cloud::Device;
  record->connectionCode = "987654321";
  record->guid = "from-the-thread";
  const int before = registrations();
  ui::sendMessage(frame().hwnd(), base::UM_DEVICE_REGISTERED, 0, reinterpret_cast<ui::LPARAM>(record));
  EXPECT_EQ(frame().device().connectionCode, "987654321");
  EXPECT_EQ(frame().device().guid, installGuid_);
  // ... and the record goes to the cloud again in the background.
  EXPECT_TRUE(processUntil([&] { return registrations() > before; }));

  // A message without a record does nothing.
  ui::sendMessage(frame().hwnd(), base::UM_DEVICE_REGISTERED, 0, 0);
  ui::sendMessage(frame().hwnd(), base::UM_CONNECT_REQUEST, 0, 0);
  EXPECT_EQ(frame().device().connectionCode, "987654321");
}

TEST_F(MainFrameStateTest, VersionAnswersMarkTheRecordAndShowTheDialog) {
  start();
  struct Case {
    ui::WPARAM state;
    bool stopUse;
    bool dialog;
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    bool dialogShown = false;
    if (c.dialog) {
      whenWindowAppears("MessageBox", [&](ui::HWND box) {
        dialogShown = true;
        ui::WindowImplBase* w = ui::windowFromHandle(box);
        EXPECT_EQ(w->findControl("txt_tips")->text(), "当前版本过低无法使用，请至赞特远控官网下载新版本");
        ui::testing::click(w->findControl("btn_ok"));
      });
    }
    ui::sendMessage(frame().hwnd(), base::UM_VERSION_RESULT, c.state, 0);
    EXPECT_EQ(dialogShown, c.dialog);
    EXPECT_EQ(frame().device().isClientVersionStopUse, c.stopUse);
  }
}

TEST_F(MainFrameStateTest, WithoutSignallingNothingConnects) {
  dependencies().signalling = nullptr;
  start();
  processFor(200);
  EXPECT_EQ(registrations(), 0);
  expectLook(kStarting);
  EXPECT_EQ(frame().runningWorkers(), 0);
}

TEST_F(MainFrameStateTest, ClosingTheWindowEndsItsThreads) {
  startLoggedOn();
  EXPECT_GE(frame().runningWorkers(), 1);  // the signalling worker in its network loop
  EXPECT_TRUE(signalling_.attached());
  destroyFrame();
  EXPECT_FALSE(signalling_.attached());
}

}  // namespace
}  // namespace test
