// The whole system end to end, as a user and a controlling device meet it:
// the companion's UI role in this process over a program folder of its own,
// with the real peers as processes on loopback (host service stand-in
// started by the companion through a private service registry, zr-cloud,
// mosquitto with the point-to-point plug-in, zr-controller). Each test
// drives the windows through the toolkit's test interface and checks what
// the user sees and what the peers receive.
//
// The tests run one at a time (RUN_SERIAL): the program takes any host
// service running on the machine for another instance of itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "app/host_service_control.h"
#include "base/files/string_util.h"
#include "cloud/device.h"
#include "platform/process_list.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/stack.h"
#include "tests/support/child_process.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Generous: a loaded two-core machine, sanitizers.
constexpr int kStartMs = 90000;
constexpr int kStepMs = 30000;

// The approval answers as the service receives them.
constexpr int kConsent = 1;
constexpr int kWaitDeviceAgree = 10;

// The controlling device's own connection code.
constexpr char kControllerCode[] = "518204637";

constexpr char kPasswordPattern[] = "[a-km-np-z][1-9][a-km-np-z][1-9][a-km-np-z][1-9]";

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A host service left running by anything else would make this start
    // a second one.
    ASSERT_TRUE(test::waitUntil([] { return !platform::isProcessRunning(app::kHostServiceImageName); }, 60s))
        << "a ZentriRemoteLite_Host_Service runs on this machine; the end-to-end tests need it gone";
    ASSERT_TRUE(stack_.start()) << stack_.why();
    companion_ = std::make_unique<Companion>(stack_.companionOptions());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- companion log\n"
                << log_.text() << "--- host service history\n"
                << hostHistory(dir()).toStyledString() << "--- zr-cloud\n"
                << stack_.cloud().output();
    }
    companion_.reset();
  }

  const fs::path& dir() const { return stack_.programDir(); }
  Companion& c() { return *companion_; }

  // The main window shows the code and the password under the secure status.
  bool showsCredentials() {
    return c().status() == kSecureText && c().visible("ed_deviceCode") && c().visible("et_checkCode");
  }
  // Started, registered, logged on: what the user sees first.
  void waitUntilReady() {
    ASSERT_TRUE(c().processUntil([&] { return showsCredentials(); }, kStartMs)) << "status: " << c().status() << "\n"
                                                                                << log_.text();
    // The host service heard where the settings are and that signalling is up.
    ASSERT_TRUE(c().processUntil([&] { return hostStatus(dir())["mqttState"] == Json::Value(true); }, kStepMs))
        << hostStatus(dir());
  }
  std::string password() { return c().text("et_checkCode"); }

  // zr-controller's start-relay and relay-account requests for |session|.
  std::vector<std::string> relayRequests(const std::string& session, const std::string& userV) {
    return {"--source-code", kControllerCode, "--send",       "100",     "--session", session, "--relayIp", "127.0.0.1",
            "--relayPort",   "7000",          "--relayToken", "token-1", "--send",    "200",   "--session", session,
            "--userN",       "Alice-PC",      "--userS",      "s",       "--userV",   userV};
  }

  // The user ticks "ask me before a controller connects".
  void askBeforeEachControl() {
    auto* ask = dynamic_cast<ui::Option*>(c().control("opt_check1"));
    ASSERT_NE(ask, nullptr);
    if (!ask->isSelected()) ui::testing::click(ask);
    ASSERT_TRUE(ask->isSelected());
    ASSERT_TRUE(c().settings().getAgree_Verify()) << "the host service reads the choice from the settings";
  }

  // What the approval box showed the user and the session it led to.
  struct Accepted {
    std::string shownName;
    std::string guid;  // of the request the service made
    unsigned clientId = 0;
  };
  // A controller asks with the password shown; the user accepts the approval
  // box. Checks what the controller got, what the service received and that
  // the session panel shows the controller.
  void acceptAControllersRequest(const std::string& session, Accepted* accepted) {
    // Shared with the box's action, which may outlive this call on failure.
    auto seen = std::make_shared<Accepted>();
    auto answered = std::make_shared<bool>(false);
    c().whenWindowAppears(kApprovalBoxTitle, [seen, answered](ui::WindowImplBase* box) {
      ui::Control* name = box->findControl("lb_devicename");
      seen->shownName = name ? name->text() : "(no lb_devicename)";
      *answered = e2e::acceptApproval(box);
    });
    ControllerRun run = playController(c(), relayRequests(session, password()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.replies.size(), 2u) << run.output;
    EXPECT_EQ(run.replies[1]["msgId"].asInt(), 201);
    ASSERT_EQ(run.replies[1]["err"].asInt(), 0) << run.output;

    ASSERT_TRUE(c().processUntil([&] { return *answered; }, kStepMs)) << "no approval box\n" << hostHistory(dir());
    ASSERT_TRUE(
        c().processUntil([&] { return c().shown(kSessionPanelTitle) && c().status() == kControlledText; }, kStepMs))
        << c().status() << "\n"
        << hostHistory(dir());
    EXPECT_FALSE(c().shown(kApprovalBoxTitle));

    // The service heard the box go up, then the consent, both for its request.
    const std::vector<Json::Value> results = hostHistoryOf(dir(), "request_result");
    ASSERT_GE(results.size(), 2u) << hostHistory(dir());
    const Json::Value& shown = results[results.size() - 2];
    const Json::Value& answer = results.back();
    EXPECT_EQ(shown["status"].asInt(), kWaitDeviceAgree);
    EXPECT_EQ(answer["status"].asInt(), kConsent);
    seen->guid = test::parseJsonText(answer["json"].asString())["guid"].asString();
    EXPECT_FALSE(seen->guid.empty()) << answer;
    EXPECT_EQ(test::parseJsonText(shown["json"].asString())["guid"].asString(), seen->guid);
    const Json::Value status = hostStatus(dir());
    EXPECT_TRUE(status["pending"].empty()) << status;
    ASSERT_EQ(status["clients"].size(), 1u) << status;
    seen->clientId = status["clients"][0].asUInt();
    *accepted = *seen;
  }

  // The user ends the session from the panel and confirms.
  void disconnectFromThePanel() {
    ui::Control* button = c().control("btn_close", kSessionPanelTitle);
    ASSERT_NE(button, nullptr);
    auto confirmed = std::make_shared<bool>(false);
    c().whenWindowAppears(kDisconnectConfirmTitle, [confirmed](ui::WindowImplBase* box) {
      *confirmed = true;
      ui::testing::click(box->findControl("btn_ok"));
    });
    ui::testing::click(button);
    ASSERT_TRUE(c().processUntil([&] { return *confirmed; }, kStepMs)) << "no confirmation box";
    ASSERT_TRUE(
        c().processUntil([&] { return !c().window(kSessionPanelTitle) && c().status() == kSecureText; }, kStepMs))
        << c().status() << "\n"
        << hostHistory(dir());
  }

  Stack stack_;
  test::LogCapture log_;
  std::unique_ptr<Companion> companion_;
};

TEST_F(EndToEndTest, ShowsItsCodeAndPasswordAndRelaysAControllersRequests) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    // The code the cloud handed out, in three groups; a fresh password.
    const std::string code = c().settings().getCode();
    EXPECT_THAT(code, MatchesRegex("[0-9]{9}"));
    EXPECT_EQ(c().text("ed_deviceCode"), base::utf8FromUtf16(cloud::formatCode(code)));
    EXPECT_THAT(password(), MatchesRegex(kPasswordPattern));
    ASSERT_EQ(stack_.cloud().devices().size(), 1u);
    EXPECT_EQ(stack_.cloud().devices()[0]["code"].asString(), code);
    EXPECT_EQ(hostStatus(dir())["settingPath"].asString(), dir().string());

    // A wrong password is refused; the right one opens the relay.
    struct Case {
      const char* name;
      std::string userV;
      int err;
    } cases[] = {{"wrong password", "x9y9z9", 5}, {"right password", password(), 0}};
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      ControllerRun run = playController(c(), relayRequests(std::string("s-") + k.name[0], k.userV));
      ASSERT_EQ(run.exitCode, 0) << run.output;
      ASSERT_EQ(run.replies.size(), 2u) << run.output;
      EXPECT_EQ(run.replies[0]["msgId"].asInt(), 101);
      EXPECT_EQ(run.replies[0]["err"].asInt(), 0);
      EXPECT_EQ(run.replies[0]["remotePort"].asInt(), 7000) << "the service's own answer, relayed";
      EXPECT_EQ(run.replies[1]["msgId"].asInt(), 201);
      EXPECT_EQ(run.replies[1]["err"].asInt(), k.err);
    }
    // Both reached the service as its console commands.
    const std::string history = hostHistory(dir()).toStyledString();
    EXPECT_THAT(history, HasSubstr("\"loginRelay\""));
    EXPECT_THAT(history, HasSubstr("\"connectRelay\""));
  });
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(stack_.hostServicePid(), 0) << "the end of the session stops the host service";
}

// The product's own moment: a controller asks, the user accepts it in the
// approval box, sees who controls the PC, gets a file listed and ends the
// session from the panel; the password policy "after each session" then
// shows a new password.
TEST_F(EndToEndTest, AControllerTheUserAcceptsIsShownSendsAFileAndIsDisconnected) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;
    auto* policy = dynamic_cast<ui::Combo*>(c().control("cb_updataSet"));
    ASSERT_NE(policy, nullptr);
    ASSERT_TRUE(ui::testing::pickItem(policy, 2));
    const std::string before = password();

    Accepted accepted;
    acceptAControllersRequest("s-consent", &accepted);
    if (HasFatalFailure()) return;
    EXPECT_EQ(accepted.shownName, "远程主机：Alice-PC");
    EXPECT_EQ(c().text("lb_PortData", kSessionPanelTitle), "Alice-PC(518 204 637)") << "its name and code";
    EXPECT_EQ(password(), before) << "the password stays while the session runs";

    // The controller sends a file: its start and its end, two rows each.
    const fs::path sent = "/home/alice/Documents/quarterly-report.pdf";
    ASSERT_TRUE(hostCommand(dir(), "file " + sent.string()));
    auto* rows = dynamic_cast<ui::List*>(c().control("file_recv_list", kReceivedFilesTitle));
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(c().processUntil([&] { return c().shown(kReceivedFilesTitle) && rows->count() == 4; }, kStepMs))
        << rows->count();
    const std::string file = "的文件\"quarterly-report.pdf\"";
    EXPECT_EQ(rows->itemAt(0)->text(), "正在接收主机\"Alice-PC\"" + file);
    EXPECT_EQ(rows->itemAt(1)->text(), sent.string());
    EXPECT_EQ(rows->itemAt(2)->text(), "已接收主机\"Alice-PC\"" + file);
    EXPECT_EQ(rows->itemAt(3)->text(), sent.string());

    disconnectFromThePanel();
    if (HasFatalFailure()) return;
    // The service was told to end exactly that session.
    const std::vector<Json::Value> kills = hostHistoryOf(dir(), "kill_session");
    ASSERT_EQ(kills.size(), 1u) << hostHistory(dir());
    EXPECT_EQ(kills[0]["id"].asUInt(), accepted.clientId);
    EXPECT_TRUE(c().processUntil([&] { return hostStatus(dir())["clients"].empty(); }, kStepMs)) << hostStatus(dir());
    EXPECT_TRUE(c().processUntil([&] { return !c().shown(kReceivedFilesTitle) && rows->count() == 0; }, kStepMs))
        << "the transfers go with the session";
    // A new password for the next controller, shown under the secure status.
    EXPECT_TRUE(c().processUntil([&] { return showsCredentials() && password() != before; }, kStepMs));
    EXPECT_THAT(password(), MatchesRegex(kPasswordPattern));
    EXPECT_EQ(c().settings().getVerifyCode(), password()) << "the service checks the next controller against it";
  });
  EXPECT_EQ(exitCode, 1);
}

// The broker and the host service go away and come back; the companion
// finds both again by itself, and the next control request is asked and
// accepted as before.
TEST_F(EndToEndTest, FindsTheBrokerAndTheHostServiceAgainAfterTheyWentAway) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;

    stack_.broker().stop();
    ASSERT_TRUE(c().processUntil([&] { return c().status() == kOfflineText; }, kStepMs)) << c().status();
    EXPECT_FALSE(c().visible("ed_deviceCode"));
    ASSERT_TRUE(stack_.broker().start()) << stack_.broker().log();
    // The reconnect timer's logon attempt, without any help.
    ASSERT_TRUE(c().processUntil([&] { return showsCredentials(); }, kStartMs)) << c().status();

    // The host service dies and is started again, as its service manager's
    // restart would do; the companion's links find it.
    const pid_t crashed = stack_.hostServicePid();
    ASSERT_GT(crashed, 0);
    test::killProcess(crashed);
    ASSERT_TRUE(test::waitForProcessExit(crashed));
    std::ostringstream lines;
    ASSERT_TRUE(app::installAndStartHostService(dir(), lines)) << lines.str();
    ASSERT_NE(stack_.hostServicePid(), crashed);
    ASSERT_TRUE(c().processUntil(
        [&] {
          const Json::Value status = hostStatus(dir());
          return status["session"].asBool() && status["console"].asBool() &&
                 status["settingPath"].asString() == dir().string() && status["mqttState"] == Json::Value(true);
        },
        kStepMs))
        << hostStatus(dir());

    // The next request is asked, accepted and shown as before.
    Accepted accepted;
    acceptAControllersRequest("s-after", &accepted);
    if (HasFatalFailure()) return;
    EXPECT_EQ(accepted.shownName, "远程主机：Alice-PC");
  });
  EXPECT_EQ(exitCode, 1);
}

// A second start of the program (the real executable) finds the first one
// through its host service, wakes its window and ends with 1.
TEST_F(EndToEndTest, ASecondStartExitsOneAndBringsTheFirstWindowToTheFront) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    ui::WindowImplBase* main = c().mainWindow();
    ASSERT_NE(main, nullptr);
    main->showWindow(ui::SW_MINIMIZE);
    ASSERT_TRUE(c().processUntil([&] { return main->isMinimized(); }, kStepMs));
    const pid_t service = stack_.hostServicePid();

    test::TempDir scratch;
    test::ChildProcess::Options options;
    options.argv = {(dir() / "ZentriRemoteLite").string()};
    options.outputFile = scratch.path() / "second.out";
    test::ChildProcess second(options);
    ASSERT_TRUE(c().processUntil([&] { return !second.running(); }, kStepMs)) << "the second start did not end";
    const int status = second.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << scratch.readFile("second.out");

    EXPECT_TRUE(c().processUntil([&] { return main->isVisible() && !main->isMinimized(); }, kStepMs))
        << "the first window is back in front";
    EXPECT_THAT(log_.text(), HasSubstr("UM_WAKE_UP: another start of the program"));
    EXPECT_EQ(stack_.hostServicePid(), service) << "the second start restarts nothing";
    EXPECT_TRUE(showsCredentials());
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace e2e
