/*
 * Tests ServiceController, which installs, opens, starts, stops and removes named services kept in
 * a sandboxed registry folder and program directory set up by test::ServiceSandbox. Each failing
 * call logs one WARNING that names a Windows service function, followed by a system error text and
 * its hex code. The fixture's warnings() pulls those lines out of the captured log, so tests can
 * compare them exactly. SleepRecorder replaces the controller's wait function and records every
 * wait, which lets the stop and remove tests count the 250ms and 100ms waits, and act between
 * them, without really sleeping. Tests that need a live service use installAndStart() and signal
 * its process by the pid the sandbox reports.
 */
#include "base/win/service_controller.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/service_record.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/wait_until.h"

namespace base::win {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

// isInstalled("another") finds "Another", and this name's record file is "test-service", so
// service names compare without case.
constexpr char kName[] = "Test-Service";

// Records each wait of the controller and runs |onSleep| (if set) before
// it. Sleeps only when asked to, and then four times as long, so that a
// loaded machine still sees the stand-in stop within the waits.
class SleepRecorder {
 public:
  // The hook is a process-wide static setting. The previous function is kept and put back in the
  // destructor, so one test's recorder does not carry over into the next test.
  explicit SleepRecorder(bool real) : real_(real) {
    previous_ = ServiceController::setSleepFunctionForTesting([this](std::chrono::milliseconds duration) {
      waits.push_back(duration);
      // onSleep runs before any real sleep, so a test can end the service's process between the
      // controller's waits.
      if (onSleep) onSleep();
      if (real_) std::this_thread::sleep_for(duration * 4);
    });
  }
  ~SleepRecorder() { ServiceController::setSleepFunctionForTesting(previous_); }

  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> onSleep;

 private:
  bool real_;
  ServiceController::SleepFunction previous_;
};

class ServiceControllerTest : public ::testing::Test {
 protected:
  fs::path standIn() const { return programDir_ / "ZentriRemoteLite_Host_Service"; }

  // The stand-in installed as kName and started.
  ServiceController installAndStart() {
    ServiceController controller = ServiceController::install(kName, "Display", standIn());
    EXPECT_TRUE(controller.isValid());
    EXPECT_TRUE(controller.start());
    // start() returns before the program is up. Waiting until this path exists under programDir_
    // makes the later runningPid and isRunning checks see a live process.
    EXPECT_TRUE(test::waitUntil([this] { return fs::exists(programDir_ / "run" / "zr-host-control"); }));
    return controller;
  }

  // The log's warnings so far.
  std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    std::istringstream in(log_.text());
    for (std::string line; std::getline(in, line);) {
      // Only lines containing " WARNING " are kept, and only the text after the first "] " is
      // returned. This drops the log prefix so expectations hold just the message.
      if (line.find(" WARNING ") != std::string::npos) lines.push_back(line.substr(line.find("] ") + 2));
    }
    return lines;
  }

  // Members are initialised in declaration order. sandbox_ comes first so programDir_ can be made
  // inside it, and the log capture starts last, so it sees only what the test itself causes.
  test::ServiceSandbox sandbox_;
  fs::path programDir_ = sandbox_.makeProgramDir("Program Files");
  test::LogCapture log_;
};

TEST_F(ServiceControllerTest, IsInstalledOfAnUnknownNameIsFalseAndLogsNothing) {
  EXPECT_FALSE(ServiceController::isInstalled(kName));  // no registry yet
  // A service under another name is not found as kName, while "another" finds "Another". None of
  // these lookups logs a warning, found or not.
  ServiceController::install("Another", "Another", standIn());
  EXPECT_FALSE(ServiceController::isInstalled(kName));
  EXPECT_TRUE(ServiceController::isInstalled("another"));
  EXPECT_THAT(warnings(), testing::IsEmpty());
}

TEST_F(ServiceControllerTest, OpenOfAnUnknownServiceIsInvalidAndSaysWhy) {
  ServiceController controller = ServiceController::open(kName);
  EXPECT_FALSE(controller.isValid());
  EXPECT_THAT(warnings(), testing::ElementsAre("OpenServiceW failed: The specified service does not exist as an "
                                               "installed service. (0x424)"));
}

TEST_F(ServiceControllerTest, InstallRegistersAnAutomaticServiceForThePathAsGiven) {
  // The display name and the description are non-ASCII, which checks that both are stored and read
  // back unchanged.
  ServiceController controller = ServiceController::install(kName, "显示名", standIn());
  ASSERT_TRUE(controller.isValid());
  EXPECT_EQ(controller.filePath(), standIn());  // the blank in the path is kept, nothing is quoted
  uint32_t startType = 0;
  ASSERT_TRUE(controller.startupType(&startType));
  EXPECT_EQ(startType, platform::SERVICE_AUTO_START);
  std::optional<platform::ServiceRecord> record = sandbox_.record(kName);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->displayName, "显示名");
  EXPECT_EQ(record->serviceType, 0x110u);
  EXPECT_EQ(record->errorControl, platform::SERVICE_ERROR_NORMAL);
  EXPECT_EQ(record->failureResetPeriod, 0u);
  EXPECT_TRUE(record->failureActions.empty());
  EXPECT_FALSE(controller.isRunning());

  EXPECT_TRUE(controller.setDescription("赞特远程服务"));
  EXPECT_EQ(sandbox_.record(kName)->description, "赞特远程服务");
  // Changing the start type sets the error control back to normal.
  record = sandbox_.record(kName);
  // The record is edited on disk through the sandbox, so the controller meets a value it did not
  // write itself.
  record->errorControl = platform::SERVICE_ERROR_SEVERE;
  ASSERT_TRUE(sandbox_.writeRecord(*record));
  EXPECT_TRUE(controller.setStartupType(platform::SERVICE_DEMAND_START));
  ASSERT_TRUE(controller.startupType(&startType));
  EXPECT_EQ(startType, platform::SERVICE_DEMAND_START);
  EXPECT_EQ(sandbox_.record(kName)->errorControl, platform::SERVICE_ERROR_NORMAL);
  EXPECT_THAT(warnings(), testing::IsEmpty());

  // A repeated install under the same name is refused, and 99 is refused as a start type. Each
  // adds one warning, and the display name stays as first installed.
  EXPECT_FALSE(ServiceController::install(kName, "again", standIn()).isValid());
  EXPECT_FALSE(controller.setStartupType(99));
  EXPECT_THAT(warnings(), testing::ElementsAre("CreateServiceW failed : The specified service already exists. (0x431)",
                                               "ChangeServiceConfigW failed: Invalid argument (0x16)"));
  EXPECT_EQ(sandbox_.record(kName)->displayName, "显示名");
}

TEST_F(ServiceControllerTest, StartStopAndTheAlreadyRunningText) {
  SleepRecorder sleeps(true);
  ServiceController controller = installAndStart();
  // runningPid comes from the sandbox. The same pid after the second start() shows that no new
  // process was started.
  const pid_t pid = sandbox_.runningPid(kName);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(controller.isRunning());

  EXPECT_FALSE(controller.start());
  EXPECT_EQ(sandbox_.runningPid(kName), pid);

  EXPECT_TRUE(controller.stop());
  EXPECT_FALSE(controller.isRunning());
  // stop() waits in 250ms steps and gives up after 15 of them, as the next test shows. A service
  // that reacts stops within that.
  EXPECT_LE(sleeps.waits.size(), 15u);
  EXPECT_THAT(sleeps.waits, Each(250ms));
  // "Stopped" is reported once the process has let go of its program (its
  // exe link is gone); the kernel may finish its exit a moment later.
  EXPECT_TRUE(test::waitForProcessExit(pid));

  // A second stop() on a stopped service fails, just as start() on a running one did. Those are
  // the only two warnings, with the texts the controller writes.
  EXPECT_FALSE(controller.stop());
  EXPECT_THAT(warnings(),
              testing::ElementsAre("StartServiceW failed1056: An instance of the service is already running. (0x420)",
                                   "ControlService failed: The service has not been started. (0x426)"));
}

TEST_F(ServiceControllerTest, StopGivesUpAfterFifteenWaitsOfAQuarterSecond) {
  SleepRecorder sleeps(false);
  ServiceController controller = installAndStart();
  const pid_t pid = sandbox_.runningPid(kName);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);  // it cannot act on the stop request

  // With the process frozen, stop() returns false after the fifteenth wait and logs no warning.
  EXPECT_FALSE(controller.stop());
  EXPECT_EQ(sleeps.waits, std::vector<std::chrono::milliseconds>(15, 250ms));
  EXPECT_TRUE(controller.isRunning());  // still stop-pending
  EXPECT_THAT(warnings(), testing::IsEmpty());
  ::kill(pid, SIGCONT);
}

TEST_F(ServiceControllerTest, RemoveWaitsUpToFifteenTimesForTheServiceToGo) {
  // Waits are recorded, not slept, so the fifteen 100ms waits below take no real time.
  SleepRecorder sleeps(false);
  // Stopped: gone at once.
  ASSERT_TRUE(ServiceController::install(kName, "Display", standIn()).isValid());
  // A stopped service is deleted at once, with no wait recorded.
  EXPECT_TRUE(ServiceController::remove(kName));
  EXPECT_TRUE(sleeps.waits.empty());
  EXPECT_FALSE(ServiceController::isInstalled(kName));

  // Running, and nothing stops it: marked, still there after the waits.
  ServiceController controller = installAndStart();
  const pid_t pid = sandbox_.runningPid(kName);
  // A running service is only marked for deletion. remove() waits fifteen times 100ms, still finds
  // it installed and returns false.
  EXPECT_FALSE(ServiceController::remove(kName));
  EXPECT_EQ(sleeps.waits, std::vector<std::chrono::milliseconds>(15, 100ms));
  EXPECT_TRUE(ServiceController::isInstalled(kName));
  EXPECT_TRUE(controller.isRunning());
  EXPECT_FALSE(ServiceController::remove(kName));  // already marked

  // Once its process has ended the marked service is gone.
  ::kill(pid, SIGTERM);
  // Once the process exits, the marked service disappears. The two warnings come from the second
  // remove(), which found it already marked, and the last one, which cannot open it.
  ASSERT_TRUE(test::waitForProcessExit(pid));
  EXPECT_FALSE(ServiceController::isInstalled(kName));
  EXPECT_FALSE(ServiceController::remove(kName));
  EXPECT_THAT(warnings(),
              testing::ElementsAre("DeleteService failed: The specified service has been marked for deletion. (0x430)",
                                   "OpenServiceW failed: The specified service does not exist as an installed service. "
                                   "(0x424)"));
}

TEST_F(ServiceControllerTest, RemoveOfARunningServiceSucceedsWhenItEndsWithinTheWaits) {
  SleepRecorder sleeps(false);
  ServiceController controller = installAndStart();
  const pid_t pid = sandbox_.runningPid(kName);
  int calls = 0;
  // onSleep kills the process during the third wait and waits for it to exit. remove() then finds
  // the service gone after exactly three waits and returns true.
  sleeps.onSleep = [pid, &calls] {
    if (++calls == 3) {
      ::kill(pid, SIGTERM);
      test::waitForProcessExit(pid);
    }
  };
  EXPECT_TRUE(ServiceController::remove(kName));
  EXPECT_EQ(sleeps.waits.size(), 3u);
  EXPECT_FALSE(ServiceController::isInstalled(kName));
  EXPECT_THAT(warnings(), testing::IsEmpty());
}

TEST_F(ServiceControllerTest, MovingHandsTheServiceOverAndEmptiesTheSource) {
  // The paths under /opt are not created. install stores the path as given, and open then reads it
  // back.
  ServiceController::install("first", "first", "/opt/first/svc");
  ServiceController::install("second", "second", "/opt/second/svc");
  ServiceController a = ServiceController::open("first");
  ServiceController b = ServiceController::open("second");
  // Move construction and move assignment each leave the source invalid. c holds the moved-in
  // service, and its path tells which one that is.
  ServiceController c(std::move(a));
  EXPECT_FALSE(a.isValid());
  ASSERT_TRUE(c.isValid());
  EXPECT_EQ(c.filePath(), "/opt/first/svc");
  c = std::move(b);
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(c.filePath(), "/opt/second/svc");
  // close() leaves c invalid in the same way.
  c.close();
  EXPECT_FALSE(c.isValid());
}

TEST_F(ServiceControllerTest, OperationsWithoutAServiceFailWithTheirOwnTexts) {
  // A default-constructed controller holds no service. Every call below fails and logs its own
  // text with the same Bad file descriptor error.
  ServiceController invalid;
  uint32_t startType = 0;
  struct Case {
    std::function<bool()> call;
    const char* text;
  };
  // filePath() reports failure with an empty path, so its lambda turns a non-empty path into true
  // to match the others.
  const Case cases[] = {
      {[&] { return invalid.setDescription("x"); }, "ChangeServiceConfig2W failed"},
      {[&] { return invalid.setStartupType(platform::SERVICE_DEMAND_START); }, "ChangeServiceConfigW failed"},
      {[&] { return invalid.startupType(&startType); }, "QueryServiceConfigW: unexpected result"},
      {[&] { return !invalid.filePath().empty(); }, "QueryServiceConfigW: unexpected result"},
      {[&] { return invalid.isRunning(); }, "QueryServiceStatus failed"},
      {[&] { return invalid.start(); }, "StartServiceW failed9"},
      {[&] { return invalid.stop(); }, "ControlService failed"},
  };
  // index counts the warnings expected so far. Each call must add exactly one line, and that last
  // line's full text is compared.
  size_t index = 0;
  for (const Case& c : cases) {
    EXPECT_FALSE(c.call()) << c.text;
    std::vector<std::string> lines = warnings();
    ASSERT_EQ(lines.size(), ++index);
    EXPECT_EQ(lines.back(), std::string(c.text) + ": Bad file descriptor (0x9)");
  }
}

TEST_F(ServiceControllerTest, AnUnreadableRecordFailsTheQueriesWithTheirTexts) {
  ServiceController controller = ServiceController::install(kName, "Display", standIn());
  ASSERT_TRUE(controller.isValid());
  // The record file for kName, stored under the lower-case "test-service", is overwritten with
  // text that does not parse.
  std::ofstream(platform::serviceRecordPath(sandbox_.registryFolder(), "test-service"), std::ios::trunc) << "junk";
  uint32_t startType = 0;
  // Each query fails without throwing: startupType returns false, filePath is empty and isRunning
  // is false. Each one logs Bad message.
  EXPECT_FALSE(controller.startupType(&startType));
  EXPECT_TRUE(controller.filePath().empty());
  EXPECT_FALSE(controller.isRunning());
  EXPECT_THAT(warnings(), testing::ElementsAre("QueryServiceConfigW: unexpected result: Bad message (0x4A)",
                                               "QueryServiceConfigW: unexpected result: Bad message (0x4A)",
                                               "QueryServiceStatus failed: Bad message (0x4A)"));
}

TEST_F(ServiceControllerTest, ARegistryThisUserCannotChangeRefusesManagerAccess) {
  ASSERT_TRUE(ServiceController::install(kName, "Display", standIn()).isValid());
  // With the registry folder made read-only (0500), every call that opens the manager for changes
  // fails. isInstalled can still read.
  ASSERT_EQ(::chmod(sandbox_.registryFolder().c_str(), 0500), 0);
  EXPECT_FALSE(ServiceController::install("other", "other", standIn()).isValid());
  EXPECT_FALSE(ServiceController::open(kName).isValid());
  EXPECT_FALSE(ServiceController::remove(kName));
  EXPECT_TRUE(ServiceController::isInstalled(kName));  // looking needs no write access
  EXPECT_THAT(warnings(), testing::ElementsAre("OpenSCManagerW failed: Permission denied (0xD)",
                                               "OpenSCManagerW failed: Permission denied (0xD)",
                                               "OpenSCManagerW failed: Permission denied (0xD)"));
  ASSERT_EQ(::chmod(sandbox_.registryFolder().c_str(), 0700), 0);
}

}  // namespace
}  // namespace base::win
