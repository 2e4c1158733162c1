// The main window's connection states as the user sees them in the status
// line, and what drives them: the start-up loop, the signalling client's
// status texts, the single logon attempt and the restricted service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/main_window/signalling_client.h"
#include "app/signalling/mqtt.h"
#include "base/main_window_messages.h"
#include "base/threading/thread.h"
#include "base/window_message_sink.h"
#include "cloud/device.h"
#include "cloud/version_check.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/support/cloud_server.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/window_registry.h"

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

  // The version-too-low boxes open now.
  static int versionBoxes() {
    int count = 0;
    for (ui::HWND h : ui::topLevelWindows()) {
      ui::WindowImplBase* w = ui::windowFromHandle(h);
      ui::Control* tips = w && w->title() == "MessageBox" ? w->findControl("txt_tips") : nullptr;
      if (tips && tips->text() == kVersionText) ++count;
    }
    return count;
  }
  static void closeVersionBoxes() {
    for (ui::HWND h : ui::topLevelWindows()) {
      ui::WindowImplBase* w = ui::windowFromHandle(h);
      ui::Control* tips = w && w->title() == "MessageBox" ? w->findControl("txt_tips") : nullptr;
      if (tips && tips->text() == kVersionText) w->close();
    }
  }
  // Runs |tick| every 10 ms, also inside modal runs, until it returns true.
  void watch(std::function<bool()> tick) {
    g_tick = std::move(tick);
    ui::setTimer(helper_.hwnd(), kWatchTimer, 10, [](ui::HWND hwnd, std::uint32_t, std::uintptr_t, std::uint32_t) {
      if (!g_tick || g_tick()) {
        g_tick = nullptr;
        ui::killTimer(hwnd, kWatchTimer);
      }
    });
  }
  static bool watching() { return static_cast<bool>(g_tick); }
  ~MainFrameStateTest() override { g_tick = nullptr; }

  static constexpr char kVersionText[] = "当前版本过低无法使用，请至赞特远控官网下载新版本";
  static constexpr std::uintptr_t kWatchTimer = 4712;
  static inline std::function<bool()> g_tick;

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

TEST_F(MainFrameStateTest, NoClientsLeftShowsTheConnectionStateAgain) {
  struct Case {
    const char* name;
    bool brokerLost;  // the broker dropped this PC while it was controlled
    Look after;
  } cases[] = {{"connected", false, kSecure}, {"offline", true, kOffline}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    signalling_.infoSucceeds = true;
    startLoggedOn();
    if (c.brokerLost) {
      signalling_.infoSucceeds = false;  // and the logon attempts fail meanwhile
      signalling_.reportStatus("Connect failed!");
      ASSERT_TRUE(processUntil([this] { return looksLike("当前网络不可用，请检查"); }));
    }
    control("lb_secureTip")->setText("正在被远程控制...");
    control("ctl_status")->setBkImage("image_bottom_controling_14x14@2x.png");
    ui::postMessage(frame().hwnd(), base::UM_NO_CLIENTS, 0, 0);
    ASSERT_TRUE(processUntil([this] { return !looksLike("正在被远程控制..."); }));
    processFor(2 * dependencies().timing.reconnectMs);
    expectLook(c.after);
    destroyFrame();
  }
}

// Nothing listens on the broker port: every round of the start-up loop gets
// new parameters but no connection. The line says offline, not secure; the
// version check runs once and its box opens once.
TEST_F(MainFrameStateTest, ABrokerThatCannotBeReachedIsOfflineAndChecksTheVersionOnce) {
  signalling_.brokerReachable = false;
  dependencies().checkVersion = [this] {
    ++versionChecks_;
    return std::optional<cloud::VersionState>(cloud::VersionState::kTooOld);
  };
  int mostBoxes = 0;
  std::string tipAfterRounds;
  // The version box runs modally: the watch counts the boxes from inside it
  // and closes them once the loop has gone round a few times.
  watch([&] {
    mostBoxes = std::max(mostBoxes, versionBoxes());
    if (signalling_.runs() < 5 || mostBoxes == 0) return false;
    tipAfterRounds = text("lb_secureTip");
    closeVersionBoxes();
    return true;
  });
  start();
  ASSERT_TRUE(processUntil([&] { return !watching() && versionBoxes() == 0; }));
  EXPECT_EQ(tipAfterRounds, "当前网络不可用，请检查");
  EXPECT_EQ(mostBoxes, 1);
  EXPECT_EQ(versionChecks_.load(), 1);
  expectLook(kOffline);
  const std::vector<int> sent = reports();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 90000), 1);

  // The broker comes back: the next round connects, and only now secure.
  signalling_.brokerReachable = true;
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectLook(kSecure);
  EXPECT_EQ(versionChecks_.load(), 1);
}

// The library's network loop ends for good (a fatal error): the window goes
// offline and the start-up loop starts over after its back-off.
TEST_F(MainFrameStateTest, ANetworkLoopThatEndsForGoodGoesOfflineAndStartsAgain) {
  startLoggedOn();
  ASSERT_EQ(signalling_.runs(), 1);
  registrationSucceeds_ = false;  // holds the new round before its connection
  const int registrationsBefore = registrations();
  signalling_.endLoopForGood();
  ASSERT_TRUE(processUntil([this] { return looksLike("当前网络不可用，请检查"); })) << text("lb_secureTip");
  expectLook(kOffline);
  ASSERT_TRUE(processUntil([&] { return registrations() >= registrationsBefore + 2; }));
  expectLook(kOffline);

  registrationSucceeds_ = true;
  ASSERT_TRUE(processUntil([this] { return secure(); }));
  expectLook(kSecure);
  EXPECT_EQ(signalling_.runs(), 2);
  EXPECT_GE(frame().runningWorkers(), 1);  // the new network loop
}

TEST_F(MainFrameStateTest, SignallingReadyStartsTheVersionCheckAndTheReports) {
  startLoggedOn();
  ASSERT_TRUE(processUntil([this] { return versionChecks_.load() == 1; }));
  EXPECT_THAT(reports(), Contains(90000));
  // The shared record takes the client id the signalling client stored;
  // the version check and the report belong to the first time only.
  settings_->setClientId("pc-00ff");
  ui::sendMessage(frame().hwnd(), base::UM_SIGNALLING_READY, 0, 0);
  EXPECT_EQ(frame().device().mqttClientId, "pc-00ff");
  processFor(100);
  EXPECT_EQ(versionChecks_.load(), 1);
  const std::vector<int> sent = reports();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 90000), 1);
}

TEST_F(MainFrameStateTest, RegisteredRecordsTakeTheInstallationGuid) {
  dependencies().signalling = nullptr;  // only this test registers
  start();
  auto record = std::make_unique<cloud::Device>();
  record->connectionCode = "987654321";
  record->guid = "from-the-thread";
  const int before = registrations();
  ui::sendMessage(frame().hwnd(), base::UM_DEVICE_REGISTERED, 0, base::messageObject(std::move(record))->lParam());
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
    cloud::VersionState state;
    bool stopUse;
    bool dialog;
  } cases[] = {{cloud::VersionState::kCurrent, false, false},
               {cloud::VersionState::kTooOld, false, true},
               {cloud::VersionState::kWithdrawn, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    bool dialogShown = false;
    if (c.dialog) {
      whenWindowAppears("MessageBox", [&](ui::HWND box) {
        dialogShown = true;
        ui::WindowImplBase* w = ui::windowFromHandle(box);
        EXPECT_EQ(w->findControl("txt_tips")->text(), "当前版本过低无法使用，请至赞特远控官网下载新版本");
        ui::testing::click(w->findControl("btn_ok"));
      });
    }
    ui::sendMessage(frame().hwnd(), base::UM_VERSION_RESULT, static_cast<ui::WPARAM>(c.state), 0);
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

// The program's signalling client against the stand-in cloud, whose broker
// port has nothing listening on it.
class BrokerUnreachableTest : public MainFrameStateTest {
 protected:
  BrokerUnreachableTest() : stateHome_("XDG_STATE_HOME", state_.path().c_str()) {}

  void SetUp() override {
    cloud_ = std::make_unique<CloudServer>(CloudServer::Options{dir_.path(), brokerPort_, "", ""});
    ASSERT_TRUE(cloud_->start()) << cloud_->output();
    cloud_->updateConfig([](Json::Value& config) { config["update"]["code"] = 1; });  // this version is too old
    callbackThread_.start();
    mqtt_ = std::make_unique<app::CMqtt>(settings_.get(), callbackThread_.taskRunner(), brokerPort_);
    client_ = app::makeSignallingClient(*mqtt_);
    app::MainFrameDependencies& deps = dependencies();
    settings::Settings* settings = settings_.get();
    deps.signalling = client_.get();
    deps.registerDevice = [settings](cloud::Device& device) { return cloud::getConnectCode(device, *settings); };
    deps.checkVersion = [settings] { return cloud::checkClientVersion(*settings); };
  }
  void TearDown() override {
    destroyFrame();
    callbackThread_.stop();
  }
  int requestsFor(const std::string& path) const {
    int count = 0;
    for (const Json::Value& request : cloud_->requests()) count += request["path"].asString() == path;
    return count;
  }

  TempDir state_;
  ScopedEnv stateHome_;
  const uint16_t brokerPort_ = freeLoopbackPort();  // nothing listens there
  std::unique_ptr<CloudServer> cloud_;
  base::Thread callbackThread_;
  std::unique_ptr<app::CMqtt> mqtt_;
  std::unique_ptr<app::SignallingClient> client_;
};

TEST_F(BrokerUnreachableTest, RoundAfterRoundTheLineStaysOfflineWithOneVersionCheckAndOneBox) {
  int mostBoxes = 0;
  std::string tipAfterRounds;
  watch([&] {
    mostBoxes = std::max(mostBoxes, versionBoxes());
    if (requestsFor("/remoteActive.xhtml") < 5 || mostBoxes == 0) return false;
    tipAfterRounds = text("lb_secureTip");
    closeVersionBoxes();
    return true;
  });
  start();
  ASSERT_TRUE(processUntil([&] { return !watching() && versionBoxes() == 0; }, 60000)) << cloud_->output();
  EXPECT_EQ(tipAfterRounds, "当前网络不可用，请检查");
  EXPECT_EQ(requestsFor("/remoteClientVerify.xhtml"), 1);
  EXPECT_EQ(mostBoxes, 1);
  expectLook(kOffline);
  EXPECT_FALSE(secure());
}

}  // namespace
}  // namespace test
