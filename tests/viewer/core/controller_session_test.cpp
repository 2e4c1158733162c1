// zr-controller's session mode runs the viewer's connect pipeline: against
// the same real PC (pc_under_test.h, without a desktop) it prints each step
// as before and exits with the code of the outcome.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "tests/support/child_process.h"
#include "tests/support/json_text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/viewer/core/pc_under_test.h"

namespace {

using namespace std::chrono_literals;

// Starts zr-controller as a child process when constructed, pointed at the PC's code, cloud
// settings and router; its output goes to a file in its own temporary folder, and exitCode waits
// up to 60 s for it to end.
class ControllerSession {
 public:
  ControllerSession(test::PcUnderTest& pc, const std::string& password) {
    test::ChildProcess::Options options;
    options.argv = {(test::builtProgramDir() / "zr-controller").string(),
                    "--code",
                    pc.code(),
                    "--cloud-settings",
                    pc.viewerSettings().settingsDir.string(),
                    "--router",
                    pc.routerAddress(),
                    "--user-name",
                    "Helper-CLI",
                    "--timeout-ms",
                    "10000"};
    // The password goes in through the environment, not the arguments; the output is later checked
    // not to contain it.
    options.extraEnv["ZR_SESSION_PASSWORD"] = password;
    // Output goes to a file so the test can poll it while the process still runs.
    options.outputFile = scratch_.path() / "out.txt";
    process_ = std::make_unique<test::ChildProcess>(options);
  }
  std::string output() const { return scratch_.readFile("out.txt"); }
  // The events printed so far, each as its name (with the msgId of a signal).
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Json::Value& e : events()) {
      // For example event "signal" with msgId 101 becomes "signal101"; other events keep just
      // their name.
      names.push_back(e["event"].asString() + (e.isMember("msgId") ? std::to_string(e["msgId"].asInt()) : ""));
    }
    return names;
  }
  std::vector<Json::Value> events() const {
    std::vector<Json::Value> events;
    // Only JSON object lines with an "event" member count; any other line is skipped.
    for (Json::Value& line : test::jsonObjectLines(output())) {
      if (line.isMember("event")) events.push_back(std::move(line));
    }
    return events;
  }
  int exitCode() {
    const std::optional<int> status = process_->waitForExit(60s);
    // -1 on a timeout or when the child did not exit normally, for example when killed by a
    // signal, so neither can pass for an exit code.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  test::TempDir scratch_;
  std::unique_ptr<test::ChildProcess> process_;
};

TEST(ControllerSessionTest, PrintsEachStepAndExitsWithTheOutcome) {
  test::PcUnderTest pc;
  std::string why;
  ASSERT_TRUE(pc.start({}, &why)) << why;

  // In, then ended by the PC's user.
  {
    ControllerSession controller(pc, pc.password());
    // Waits until the PC has the session and the controller has printed "session", so the kill
    // comes after it and the sequence ends with "closed".
    ASSERT_TRUE(test::waitUntil([&] { return pc.connectedSessions().size() == 1; }, 60s)) << controller.output();
    ASSERT_TRUE(test::waitUntil(
        [&] {
          const auto names = controller.names();
          return std::find(names.begin(), names.end(), "session") != names.end();
        },
        30s))
        << controller.output();
    // Ended from the PC's side, the controller exits with 0 and its last event carries reason
    // "killed".
    ASSERT_TRUE(pc.killSession(pc.connectedSessions().front()));
    EXPECT_EQ(controller.exitCode(), 0) << controller.output();
    EXPECT_EQ(controller.names(), (std::vector<std::string>{"offer", "signal101", "signal201", "authenticated",
                                                            "waitConsent", "session", "closed"}))
        << controller.output();
    EXPECT_EQ(controller.events().back()["reason"].asString(), "killed");
    EXPECT_EQ(controller.output().find(pc.password()), std::string::npos);
  }

  struct Case {
    const char* name;
    bool rightPassword;
    test::PcUnderTest::Consent consent;
    const char* reason;
    int attemptsLeft;  // -1: not said
  } cases[] = {
      {"wrong password", false, test::PcUnderTest::Consent::kAccept, "wrongPassword", 4},
      {"refused by the PC's user", true, test::PcUnderTest::Consent::kRefuse, "refusedByUser", -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Consent is set before each controller starts.
    pc.setConsent(k.consent);
    // Any password other than the PC's one serves as the wrong password.
    ControllerSession controller(pc, k.rightPassword ? pc.password() : "o0o0o0");
    // Both refusals end with exit code 4 and a last event "refused".
    EXPECT_EQ(controller.exitCode(), 4) << controller.output();
    const std::vector<Json::Value> events = controller.events();
    ASSERT_FALSE(events.empty()) << controller.output();
    EXPECT_EQ(events.back()["event"].asString(), "refused") << controller.output();
    EXPECT_EQ(events.back()["reason"].asString(), k.reason) << controller.output();
    // A missing attemptsLeft reads as -1: a wrong password reports 4 attempts left, a refusal by
    // the user none.
    EXPECT_EQ(events.back().isMember("attemptsLeft") ? events.back()["attemptsLeft"].asInt() : -1, k.attemptsLeft);
  }
}

}  // namespace
