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
    return {"--send",  "100",          "--session", session,  "--relayIp", "127.0.0.1", "--relayPort",
            "7000",    "--relayToken", "token-1",   "--send", "200",       "--session", session,
            "--userN", "Alice-PC",     "--userS",   "s",      "--userV",   userV};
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

// The broker and the host service go away and come back; the companion
// finds both again by itself.
TEST_F(EndToEndTest, FindsTheBrokerAndTheHostServiceAgainAfterTheyWentAway) {
  const int exitCode = c().run([&] {
    waitUntilReady();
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

    ControllerRun run = playController(c(), relayRequests("s-after", password()));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.replies.size(), 2u) << run.output;
    EXPECT_EQ(run.replies[1]["msgId"].asInt(), 201);
    EXPECT_EQ(run.replies[1]["err"].asInt(), 0);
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
