// The main window wired as the program wires it, against the real peers on
// loopback: zr-cloud registers the PC and hands out the broker, mosquitto
// with the point-to-point plug-in carries the signalling, the host service
// stand-in serves both links, and zr-controller plays a controlling device.
// A controller's relay requests go zr-controller -> broker -> CMqtt ->
// signalling handler -> console client -> host service -> console handler ->
// reply over the broker, and the window shows the registered code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_window/signalling_client.h"
#include "app/signalling/mqtt.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/threading/thread.h"
#include "cloud/device.h"
#include "cloud/system_info.h"
#include "cloud/version_check.h"
#include "tests/app/main_window/main_frame_fixture.h"
#include "tests/app/main_window/main_frame_service_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/cloud_server.h"
#include "tests/support/host_service_server.h"
#include "tests/support/json_text.h"
#include "tests/support/mosquitto_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/messages.h"

namespace test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Runs the real main frame against live peers: the broker, the cloud server, the host service
// server, and a CMqtt that delivers its callbacks on a thread of its own.
class RelayChainTest : public MainFrameTest {
 protected:
  // state_ is declared before stateHome_, so its folder exists when XDG_STATE_HOME is pointed at
  // it for the fixture's lifetime.
  RelayChainTest() : stateHome_("XDG_STATE_HOME", state_.path().c_str()) {}

  // The broker starts first because the cloud server is given its port and credentials. The
  // callback thread must be running before CMqtt takes its task runner. The frame's dependencies
  // are then set to the real signalling client, host links and cloud calls, all bound to the
  // fixture's settings.
  void SetUp() override {
    ASSERT_TRUE(broker_.start()) << broker_.log();
    cloud_ = std::make_unique<CloudServer>(
        CloudServer::Options{dir_.path(), broker_.port(), broker_.user(), broker_.password()});
    ASSERT_TRUE(cloud_->start()) << cloud_->output();
    service_ = std::make_unique<HostServiceServer>(dir_.path());
    ASSERT_TRUE(service_->start());

    callbackThread_.start();
    mqtt_ = std::make_unique<app::CMqtt>(settings_.get(), callbackThread_.taskRunner(), broker_.port());
    signalling_ = app::makeSignallingClient(*mqtt_);

    app::MainFrameDependencies& deps = dependencies();
    settings::Settings* settings = settings_.get();
    deps.signalling = signalling_.get();
    deps.hostLinks = true;
    deps.registerDevice = [settings](cloud::Device& device) { return cloud::getConnectCode(device, *settings); };
    deps.checkVersion = [settings] { return cloud::checkClientVersion(*settings); };
    deps.readInstallGuid = [] { return cloud::readRegistryGuid(cloud::kInstallationRegistryKey); };
    deps.now = nullptr;  // the real clock
  }
  // The frame is destroyed while the callback thread is still running, and that thread is stopped
  // only afterwards.
  void TearDown() override {
    destroyFrame();
    callbackThread_.stop();
  }

  // Runs the zr-controller found in the built program folder, with the same cloud settings folder
  // and the code this PC registered. It allows 10000 ms, and the given requests are appended word
  // for word.
  CommandResult controller(const std::vector<std::string>& requests) {
    std::vector<std::string> argv = {(builtProgramDir() / "zr-controller").string(),
                                     "--cloud-settings",
                                     dir_.path().string(),
                                     "--code",
                                     settings_->getCode(),
                                     "--timeout-ms",
                                     "10000"};
    argv.insert(argv.end(), requests.begin(), requests.end());
    return runCommand(argv);
  }

  TempDir state_;
  ScopedEnv stateHome_;
  MosquittoServer broker_;
  std::unique_ptr<CloudServer> cloud_;
  std::unique_ptr<HostServiceServer> service_;
  base::Thread callbackThread_;
  std::unique_ptr<app::CMqtt> mqtt_;
  std::unique_ptr<app::SignallingClient> signalling_;
};

// Waits up to 60 s for the window to become secure and show a password. The device code must be
// three groups of three digits and must match the formatted stored code. Before anything is sent,
// the service must report signalling up and the broker log must show the window's client id, so
// the requests have a subscriber.
TEST_F(RelayChainTest, AControllersRelayRequestsGetTheirRepliesThroughTheHostService) {
  start();
  ASSERT_TRUE(processUntil([this] { return secure() && visible("et_checkCode"); }, 60000))
      << text("lb_secureTip") << "\n"
      << cloud_->output();
  EXPECT_THAT(text("ed_deviceCode"), MatchesRegex("[0-9]{3} [0-9]{3} [0-9]{3}"));
  EXPECT_EQ(text("ed_deviceCode"), base::utf8FromUtf16(cloud::formatCode(settings_->getCode())));
  const std::string password = text("et_checkCode");
  EXPECT_THAT(password, MatchesRegex("[a-km-np-z][1-9][a-km-np-z][1-9][a-km-np-z][1-9]"));
  // The service was told where the settings are and that signalling is up.
  ASSERT_TRUE(waitUntil([&] { return parseJsonText(service_->status())["mqttState"] == Json::Value(true); }))
      << service_->status();
  // The broker connection is up once the window has subscribed.
  ASSERT_TRUE(waitUntil([&] { return broker_.log().find(settings_->getClientId()) != std::string::npos; }))
      << broker_.log();

  // Sends three requests with ids 100, 200 and 300 in one session. The second one carries the
  // password read from the window as userV.
  CommandResult result = controller({"--send",    "100",          "--session", "s-1",          "--relayIp",
                                     "127.0.0.1", "--relayPort",  "7000",      "--relayToken", "relay-secret",
                                     "--send",    "200",          "--session", "s-1",          "--userN",
                                     "Alice-PC",  "--userS",      "s",         "--userV",      password,
                                     "--send",    "300",          "--session", "s-1",          "--remoteToken",
                                     "r",         "--localToken", "l"});
  ASSERT_EQ(result.exitCode, 0) << result.output << "\n" << service_->history();
  std::vector<Json::Value> replies = test::jsonObjectLines(result.output);
  // One JSON object line is expected per request. Each reply id is its request id plus one, for
  // example 100 gives 101.
  ASSERT_EQ(replies.size(), 3u) << result.output;
  EXPECT_EQ(replies[0]["msgId"].asInt(), 101);
  EXPECT_EQ(replies[0]["err"].asInt(), 0);
  EXPECT_EQ(replies[0]["remotePort"].asInt(), 7000) << "the service's answer, relayed";
  EXPECT_EQ(replies[1]["msgId"].asInt(), 201);
  EXPECT_EQ(replies[1]["err"].asInt(), 0) << "the password shown in the window opens the relay";
  EXPECT_EQ(replies[2]["msgId"].asInt(), 301);
  for (const Json::Value& reply : replies) EXPECT_EQ(reply["session"].asString(), "s-1");

  // Each request reached the service as its console command.
  const std::string history = service_->history();
  // The service history must hold one console op for each relayed request.
  for (const char* op : {"loginRelay", "connectRelay", "reconnectRelay"}) {
    EXPECT_THAT(history, HasSubstr(std::string("\"op\":\"") + op + "\""));
  }
  EXPECT_EQ(parseJsonText(service_->status())["settingPath"].asString(), dir_.path().string());
}

// The product's own moment: a controller asks for this PC, the person at it
// accepts, sees who is connected and for how long, gets a file and ends the
// session.
TEST_F(RelayChainTest, AControllerTheUserAcceptsIsShownListsAFileAndIsDisconnected) {
  // With consent turned on, the service asks for approval, so the approval box must appear and be
  // answered.
  settings_->setAgree_Verify(true);  // the service asks for consent
  start();
  ASSERT_TRUE(processUntil([this] { return secure() && visible("et_checkCode"); }, 60000))
      << text("lb_secureTip") << "\n"
      << cloud_->output();
  ASSERT_TRUE(waitUntil([&] { return parseJsonText(service_->status())["mqttState"] == Json::Value(true); }))
      << service_->status();
  ASSERT_TRUE(waitUntil([&] { return broker_.log().find(settings_->getClientId()) != std::string::npos; }))
      << broker_.log();

  std::string shownName;
  // The approval step records the host name the box shows and presses OK. The later check that
  // ran() is 1 confirms the box appeared exactly once.
  ApprovalSteps steps(helper_.hwnd());
  steps.add([&](ApprovalSteps::Box& box) {
    shownName = box.findControl("lb_devicename")->text();
    ui::testing::click(box.findControl("btn_ok"));
  });
  CommandResult result =
      controller({"--send",  "100",          "--session",    "s-1",    "--relayIp", "127.0.0.1",         "--relayPort",
                  "7000",    "--relayToken", "relay-secret", "--send", "200",       "--session",         "s-1",
                  "--userN", "Alice-PC",     "--userS",      "s",      "--userV",   text("et_checkCode")});
  ASSERT_EQ(result.exitCode, 0) << result.output << "\n" << service_->history();

  // The session panel appears only after the approval, within 20 s.
  ASSERT_TRUE(processUntil([&] { return frame().sessionPanel() != nullptr; }, 20000)) << service_->history();
  EXPECT_EQ(steps.ran(), 1);
  EXPECT_EQ(shownName, "远程主机：Alice-PC");
  EXPECT_EQ(text("lb_secureTip"), "正在被远程控制...");
  EXPECT_THAT(frame().sessionPanel()->findControl("lb_PortData")->text(), MatchesRegex("Alice-PC\\(.*\\)"));
  // Its clock runs by itself.
  ASSERT_TRUE(processUntil([&] { return frame().sessionPanel()->elapsedText() != "00：00：00"; }));

  // The service announces a file to the window, and the receive list is awaited until it reaches
  // four rows.
  ASSERT_TRUE(service_->command("file /tmp/sent.txt"));
  ui::List* rows = frame().fileRecvWindow()->list();
  ASSERT_TRUE(processUntil([&] { return rows->count() == 4; }));
  EXPECT_EQ(rows->itemAt(0)->text(), "正在接收主机\"Alice-PC\"的文件\"sent.txt\"");

  // The handler is registered before the close click, because that click is what brings up the end
  // message box.
  whenWindowAppears("endMessageBox",
                    [](ui::HWND box) { ui::testing::click(ui::windowFromHandle(box)->findControl("btn_ok")); });
  ui::testing::click(frame().sessionPanel()->findControl("btn_close"));
  // Closing counts as finished only when the window is secure again, the panel is gone and the
  // file window is hidden. The service must then list no clients.
  ASSERT_TRUE(processUntil([&] {
    return secure() && frame().sessionPanel() == nullptr && !frame().fileRecvWindow()->isVisible();
  })) << service_->history();
  EXPECT_TRUE(parseJsonText(service_->status())["clients"].empty());
}

}  // namespace
}  // namespace test
