// A real session end to end: zr-controller opens a session with the PC the
// way a controlling device does (relay credentials from zr-router,
// signalling 100 and 200 through mosquitto and the companion, the peer
// handshake and the encrypted channel through zr-relay) and the real host
// service, laid into the program folder under the name the companion
// installs, proves the window's password and asks the user in the
// companion's window. Everything runs on loopback as processes, except the
// companion's UI role, which runs in this process so the test can drive its
// windows.
//
// One at a time (RUN_SERIAL), like the other end-to-end tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>

#include "app/host_service_control.h"
#include "platform/process_list.h"
#include "settings/settings.h"
#include "tests/e2e/companion.h"
#include "tests/e2e/peers.h"
#include "tests/e2e/relay_servers.h"
#include "tests/e2e/stack.h"
#include "tests/support/child_process.h"
#include "tests/support/json_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "ui/controls.h"
#include "ui/testing.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kStartMs = 90000;
constexpr int kStepMs = 30000;
constexpr char kControllerCode[] = "518204637";
constexpr char kHelperName[] = "Alice-PC";

// How often |what| occurs in |text|.
int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// zr-controller in session mode, running beside the companion; its events
// are read as they come.
class SessionController {
 public:
  SessionController(Companion& companion, const std::string& routerAddress, const std::string& password,
                    int holdMs = 0) {
    test::ChildProcess::Options options;
    options.argv = controllerCommand(companion);
    options.argv.insert(options.argv.end(), {"--source-code", kControllerCode, "--router", routerAddress, "--user-name",
                                             kHelperName, "--timeout-ms", std::to_string(kStepMs)});
    if (!password.empty()) options.extraEnv["ZR_SESSION_PASSWORD"] = password;
    if (holdMs > 0) options.argv.insert(options.argv.end(), {"--hold-ms", std::to_string(holdMs)});
    options.outputFile = scratch_.path() / "controller.out";
    process_ = std::make_unique<test::ChildProcess>(options);
  }

  std::string output() const { return scratch_.readFile("controller.out"); }
  std::vector<Json::Value> events() const {
    std::vector<Json::Value> events;
    for (Json::Value& event : test::jsonObjectLines(output())) {
      if (event.isMember("event")) events.push_back(std::move(event));
    }
    return events;
  }
  // The first event named |name|, or null.
  Json::Value event(const std::string& name) const {
    for (const Json::Value& e : events()) {
      if (e["event"].asString() == name) return e;
    }
    return Json::Value();
  }
  bool has(const std::string& name) const { return !event(name).isNull(); }
  bool running() { return process_->running(); }
  // The exit code once it ended by itself within |ms| (the companion's events
  // run meanwhile); -1 otherwise.
  int exitCode(Companion& companion, int ms) {
    if (!companion.processUntil([&] { return !running(); }, ms)) return -1;
    const int status = process_->stop();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  test::TempDir scratch_;
  std::unique_ptr<test::ChildProcess> process_;
};

class SessionEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Like the other end-to-end tests: nothing else's host service around.
    ASSERT_TRUE(test::waitUntil([] { return !platform::isProcessRunning(app::kHostServiceImageName); }, 60s))
        << "a ZentriRemoteLite_Host_Service runs on this machine; the end-to-end tests need it gone";
    stack_.useTheRealHostService();
    ASSERT_TRUE(servers_.start()) << servers_.logs();
    ASSERT_TRUE(stack_.start()) << stack_.why();
    companion_ = std::make_unique<Companion>(stack_.companionOptions());
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- companion log\n"
                << log_.text() << "--- host service log\n"
                << hostLog() << "--- router and relay\n"
                << servers_.logs();
    }
    companion_.reset();
  }

  const fs::path& dir() const { return stack_.programDir(); }
  Companion& c() { return *companion_; }
  std::string password() { return c().text("et_checkCode"); }

  // Everything the host service logged in this program folder.
  std::string hostLog() const { return hostServiceLog(dir()); }

  // Logged on, credentials shown, and the host service has heard from the
  // companion (it logs the signalling state it is told).
  void waitUntilReady() {
    ASSERT_TRUE(c().processUntil(
        [&] { return c().status() == kSecureText && c().visible("ed_deviceCode") && c().visible("et_checkCode"); },
        kStartMs))
        << c().status();
    ASSERT_TRUE(c().processUntil([&] { return hostLog().find("MqttState") != std::string::npos; }, kStepMs))
        << hostLog();
  }

  // The user ticks "ask me before a controller connects".
  void askBeforeEachControl() {
    auto* ask = dynamic_cast<ui::Option*>(c().control("opt_check1"));
    ASSERT_NE(ask, nullptr);
    if (!ask->isSelected()) ui::testing::click(ask);
    ASSERT_TRUE(c().settings().getAgree_Verify());
  }

  // The user ends the session from the panel and confirms.
  void disconnectFromThePanel() {
    ASSERT_TRUE(endSessionFromThePanel(c(), kStepMs)) << "no panel or no confirmation box";
  }

  // A controller the user accepts in the approval box, with the session
  // open on both peers (the controller said so, the panel shows it).
  std::unique_ptr<SessionController> openAcceptedSession() {
    auto accepted = std::make_shared<bool>(false);
    c().whenWindowAppears(kApprovalBoxTitle, [accepted](ui::WindowImplBase* box) { *accepted = acceptApproval(box); });
    auto controller = std::make_unique<SessionController>(c(), servers_.routerAddress(), password());
    EXPECT_TRUE(c().processUntil([&] { return controller->has("session") || !controller->running(); }, 2 * kStepMs))
        << controller->output();
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(controller->event("session")["state"].asString(), "open") << controller->output();
    EXPECT_TRUE(
        c().processUntil([&] { return c().shown(kSessionPanelTitle) && c().status() == kControlledText; }, kStepMs))
        << c().status();
    return controller;
  }

  // The session ended under both peers without anyone closing it: the
  // controller says so and exits, the panel goes and the status is back.
  void expectTheSessionEndedOnBothPeers(SessionController& controller) {
    EXPECT_EQ(controller.exitCode(c(), kStepMs), 0) << controller.output();
    EXPECT_TRUE(controller.has("closed")) << controller.output();
    // Noticed when the link broke, not guessed from the peer's silence.
    EXPECT_NE(controller.event("closed")["reason"].asString(), "peer silent too long") << controller.output();
    EXPECT_TRUE(
        c().processUntil([&] { return !c().window(kSessionPanelTitle) && c().status() == kSecureText; }, kStepMs))
        << c().status();
  }

  RelayServers servers_;
  Stack stack_;
  test::LogCapture log_;
  std::unique_ptr<Companion> companion_;
};

// The product's moment with the real pieces: the helper gives the window's
// password, the user accepts in the approval box, the panel shows the helper,
// and ending it from the panel ends it on both peers.
TEST_F(SessionEndToEndTest, APasswordCheckedControllerTheUserAcceptsIsShownAndEndedFromThePanel) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;

    auto shownName = std::make_shared<std::string>();
    auto accepted = std::make_shared<bool>(false);
    c().whenWindowAppears(kApprovalBoxTitle, [shownName, accepted](ui::WindowImplBase* box) {
      ui::Control* name = box->findControl("lb_devicename");
      *shownName = name ? name->text() : "(no lb_devicename)";
      *accepted = acceptApproval(box);
    });
    const std::string thePassword = password();
    SessionController controller(c(), servers_.routerAddress(), thePassword);

    ASSERT_TRUE(c().processUntil([&] { return controller.has("session") || !controller.running(); }, 2 * kStepMs))
        << controller.output();
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(*shownName, std::string("远程主机：") + kHelperName);
    EXPECT_EQ(controller.event("session")["state"].asString(), "open") << controller.output();
    // Signalling said yes to both requests; the password was proved on the
    // relay, and the host asked the user before letting the helper in. What
    // follows "session" is the open session's own news (whether the PC has a
    // desktop to show depends on where the test runs).
    std::vector<std::string> order;
    for (const Json::Value& e : controller.events()) {
      order.push_back(e["event"].asString() + (e.isMember("msgId") ? std::to_string(e["msgId"].asInt()) : ""));
      if (e["event"] == "signal") {
        EXPECT_EQ(e["err"].asInt(), 0) << e;
      }
      if (e["event"] == "session") break;
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"offer", "signal101", "signal201", "authenticated", "waitConsent", "session"}));
    ASSERT_TRUE(
        c().processUntil([&] { return c().shown(kSessionPanelTitle) && c().status() == kControlledText; }, kStepMs))
        << c().status();
    EXPECT_EQ(c().text("lb_PortData", kSessionPanelTitle), std::string(kHelperName) + "(518 204 637)");

    disconnectFromThePanel();
    if (HasFatalFailure()) return;
    EXPECT_EQ(controller.exitCode(c(), kStepMs), 0) << controller.output();
    EXPECT_EQ(controller.event("closed")["reason"].asString(), "killed") << controller.output();
    EXPECT_TRUE(
        c().processUntil([&] { return !c().window(kSessionPanelTitle) && c().status() == kSecureText; }, kStepMs))
        << c().status();
    // The password shows in neither peer's output or log.
    EXPECT_EQ(controller.output().find(thePassword), std::string::npos);
    EXPECT_EQ(hostLog().find(thePassword), std::string::npos);
  });
  EXPECT_EQ(exitCode, 1);
}

// Controllers that do not get in: one the user refuses in the approval box
// is told so; one that leaves while asked takes its approval box with it;
// wrong passwords are refused on the relay and counted down to a lockout,
// which then refuses even the right password without the user being asked.
// No session panel appears for any of them.
TEST_F(SessionEndToEndTest, RefusalsWithdrawalsAndWrongPasswordsKeepTheControllerOut) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;

    // A controller that leaves while the user is asked withdraws its request:
    // the approval box goes without an answer.
    {
      auto boxShown = std::make_shared<bool>(false);
      c().whenWindowAppears(kApprovalBoxTitle, [boxShown](ui::WindowImplBase*) { *boxShown = true; });
      SessionController leaving(c(), servers_.routerAddress(), password(), /*holdMs=*/3000);
      ASSERT_TRUE(c().processUntil([&] { return *boxShown; }, 2 * kStepMs)) << leaving.output();
      EXPECT_EQ(leaving.exitCode(c(), kStepMs), 1) << leaving.output();
      EXPECT_TRUE(leaving.has("waitConsent")) << leaving.output();
      EXPECT_EQ(leaving.event("closed")["reason"].asString(), "hold time over") << leaving.output();
      EXPECT_TRUE(c().processUntil([&] { return !c().shown(kApprovalBoxTitle); }, kStepMs))
          << "the withdrawn request's box stays";
      EXPECT_FALSE(c().window(kSessionPanelTitle));
    }

    struct Case {
      const char* name;
      bool rightPassword;
      const char* reason;
      int attemptsLeft;     // -1: not said
      bool retryAfterSaid;  // "retryAfterSeconds" > 0 given
      bool approvalBox;     // shown, and refused by the user
    } cases[] = {
        {"right password, refused by the user", true, "refusedByUser", -1, false, true},
        {"wrong password 1", false, "wrongPassword", 4, false, false},
        {"wrong password 2", false, "wrongPassword", 3, false, false},
        {"wrong password 3", false, "wrongPassword", 2, false, false},
        {"wrong password 4", false, "wrongPassword", 1, false, false},
        {"wrong password 5 starts the lockout", false, "wrongPassword", 0, true, false},
        {"right password while locked", true, "locked", -1, true, false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      auto boxShown = std::make_shared<bool>(false);
      if (k.approvalBox) {
        c().whenWindowAppears(kApprovalBoxTitle, [boxShown](ui::WindowImplBase* box) {
          *boxShown = true;
          ui::testing::click(box->findControl("btn_no"));
        });
      }
      SessionController controller(c(), servers_.routerAddress(), k.rightPassword ? password() : "o0o0o0");
      EXPECT_EQ(controller.exitCode(c(), 3 * kStepMs), 4) << controller.output();
      const Json::Value refused = controller.event("refused");
      EXPECT_EQ(refused["reason"].asString(), k.reason) << controller.output();
      if (k.attemptsLeft >= 0) {
        EXPECT_EQ(refused["attemptsLeft"].asInt(), k.attemptsLeft) << controller.output();
      }
      EXPECT_EQ(refused["retryAfterSeconds"].asInt() > 0, k.retryAfterSaid) << controller.output();
      EXPECT_FALSE(controller.has("session")) << controller.output();
      EXPECT_EQ(controller.has("authenticated"), k.approvalBox) << controller.output();
      EXPECT_EQ(*boxShown, k.approvalBox);
      EXPECT_FALSE(c().window(kSessionPanelTitle));
      EXPECT_EQ(c().status(), kSecureText);
    }
    EXPECT_EQ(c().pendingActions(), 0);

    // One log line per wrong password, none with the password.
    const std::string log = hostLog();
    EXPECT_EQ(countOf(log, "failed: wrong password"), 5) << log;
    EXPECT_EQ(log.find("o0o0o0"), std::string::npos);
    EXPECT_EQ(log.find(password()), std::string::npos);
  });
  EXPECT_EQ(exitCode, 1);
}

// The relay carrying a session goes away: both peers end the session by
// themselves (nothing waits on a link that no longer leads anywhere), and
// once a relay is registered again the next controller gets in.
TEST_F(SessionEndToEndTest, ASessionEndsOnBothPeersWhenItsRelayGoesAwayAndTheNextOneOpens) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;

    std::unique_ptr<SessionController> first = openAcceptedSession();
    if (HasFailure()) return;
    servers_.stopRelay();
    expectTheSessionEndedOnBothPeers(*first);
    if (HasFailure()) return;

    ASSERT_TRUE(servers_.startRelay()) << servers_.logs();
    std::unique_ptr<SessionController> second = openAcceptedSession();
    if (HasFailure()) return;
    disconnectFromThePanel();
    if (HasFatalFailure()) return;
    EXPECT_EQ(second->exitCode(c(), kStepMs), 0) << second->output();
  });
  EXPECT_EQ(exitCode, 1);
}

// The host service is stopped mid-session and started again, as its service
// manager would: the controller's session ends, the companion drops the
// panel, finds the new host service and lets the next controller in.
TEST_F(SessionEndToEndTest, ASessionEndsWhenTheHostServiceStopsAndTheNextOneOpensAfterItsRestart) {
  const int exitCode = c().run([&] {
    waitUntilReady();
    if (HasFatalFailure()) return;
    askBeforeEachControl();
    if (HasFatalFailure()) return;

    std::unique_ptr<SessionController> first = openAcceptedSession();
    if (HasFailure()) return;
    const int toldBefore = countOf(hostLog(), "MqttState true");
    const pid_t stopped = stack_.hostServicePid();
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(::kill(stopped, SIGTERM), 0);
    ASSERT_TRUE(test::waitForProcessExit(stopped));
    // Both ends notice without the host service coming back.
    expectTheSessionEndedOnBothPeers(*first);
    if (HasFailure()) return;
    std::ostringstream lines;
    ASSERT_TRUE(app::installAndStartHostService(dir(), lines)) << lines.str();
    ASSERT_NE(stack_.hostServicePid(), stopped);
    // The companion tells the new host service the signalling state, as it
    // told the first one.
    ASSERT_TRUE(c().processUntil([&] { return countOf(hostLog(), "MqttState true") > toldBefore; }, kStepMs))
        << hostLog();

    std::unique_ptr<SessionController> second = openAcceptedSession();
    if (HasFailure()) return;
    disconnectFromThePanel();
    if (HasFatalFailure()) return;
    EXPECT_EQ(second->exitCode(c(), kStepMs), 0) << second->output();
  });
  EXPECT_EQ(exitCode, 1);
}

}  // namespace
}  // namespace e2e
