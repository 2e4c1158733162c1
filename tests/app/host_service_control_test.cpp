#include "app/host_service_control.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/win/service_controller.h"
#include "platform/service_manager.h"
#include "platform/service_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/service_sandbox.h"
#include "tests/support/wait_until.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// These are the exact output lines installAndStartHostService writes. Tests compare whole outputs
// built from them in order, so they check which steps ran, not only the result.
constexpr char kOpenFailed[] = "base::win::ServiceController::open failed!\n";
constexpr char kOpenSucceeded[] = "base::win::ServiceController::open succed!\n";
constexpr char kNotRunning[] = "base::win::ServiceController::isRunning!\n";
constexpr char kStartFailed[] = "base::win::ServiceController::start falid!\n";
constexpr char kInitFailedOut[] = "软件初始化失败！\n";
// kInitFailedLog is counted as a log substring, while kInitFailedOut is a full output line.
constexpr char kInitFailedLog[] = "服务软件初始化失败";

// Stretches the service controller's waits so that a loaded machine still
// sees the stand-in stop within them; their number stays the same.
class StretchedWaits {
 public:
  // Each sleep the controller asks for lasts four times as long while the number of sleeps stays
  // the same, so the total wait grows fourfold.
  StretchedWaits() {
    previous_ = base::win::ServiceController::setSleepFunctionForTesting(
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration * 4); });
  }
  // Restores the previous sleep function so later tests get the controller's own waits.
  ~StretchedWaits() { base::win::ServiceController::setSleepFunctionForTesting(previous_); }

 private:
  base::win::ServiceController::SleepFunction previous_;
};

class HostServiceControlTest : public ::testing::Test {
 protected:
  // installAndStartHostService for |programDir|; its standard output lines
  // land in output().
  bool installAndStart(const fs::path& programDir) {
    // Clears the captured text so output() holds only this call's lines.
    out_.str("");
    return installAndStartHostService(programDir, out_);
  }
  std::string output() const { return out_.str(); }

  std::optional<platform::ServiceRecord> record() const { return sandbox_.record(kHostServiceName); }
  pid_t runningPid() const { return sandbox_.runningPid(kHostServiceName); }
  static std::string executable(const fs::path& programDir) {
    return (programDir / "ZentriRemoteLite_Host_Service").string();
  }
  static bool serving(const fs::path& programDir) {
    // Waits for the control socket file, which the running service creates.
    return test::waitUntil([&] { return fs::exists(programDir / "run" / "zr-host-control"); });
  }

  // Changes only the start type in the stored record, keeping every other field, then writes it
  // back.
  void setStartType(uint32_t startType) {
    std::optional<platform::ServiceRecord> stored = record();
    ASSERT_TRUE(stored);
    stored->startType = startType;
    ASSERT_TRUE(sandbox_.writeRecord(*stored));
  }

  // Stops the service's process behind the program's back and waits for it.
  void endServiceProcess() {
    pid_t pid = runningPid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTERM);
    // Waiting for the exit makes sure the next step sees the service stopped.
    ASSERT_TRUE(test::waitForProcessExit(pid));
  }

  StretchedWaits waits_;
  test::ServiceSandbox sandbox_;
  // Members are set up in declaration order, so sandbox_ must stay declared before programDir_,
  // which is made from it.
  fs::path programDir_ = sandbox_.makeProgramDir("program");
  test::LogCapture log_;
  std::ostringstream out_;
};

TEST_F(HostServiceControlTest, FirstStartInstallsTheServiceOnDemandAndStartsIt) {
  ASSERT_TRUE(installAndStart(programDir_));
  // On a first start the only output line is the failed open of the not-yet-registered service.
  EXPECT_EQ(output(), kOpenFailed);

  std::optional<platform::ServiceRecord> stored = record();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "ZentriRemoteLite-Host-Service");
  EXPECT_EQ(stored->displayName, "ZentriRemoteLite Host Service");
  EXPECT_EQ(stored->description, "赞特远程服务");
  EXPECT_EQ(stored->startType, platform::SERVICE_DEMAND_START);
  EXPECT_EQ(stored->binaryPath, executable(programDir_));
  const pid_t pid = runningPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(platform::readProcessIdentity(pid)->exe, executable(programDir_));
  EXPECT_TRUE(serving(programDir_));
  EXPECT_THAT(log_.text(), Not(HasSubstr(kInitFailedLog)));
}

TEST_F(HostServiceControlTest, ARunningServiceInstalledHereIsLeftAsItIs) {
  ASSERT_TRUE(installAndStart(programDir_));
  const pid_t pid = runningPid();
  const platform::ServiceRecord before = *record();

  // The program folder named with a trailing separator is the same folder.
  ASSERT_TRUE(installAndStart(programDir_.string() + "/"));
  EXPECT_EQ(output(), executable(programDir_) + "\n" + kOpenSucceeded);
  EXPECT_EQ(runningPid(), pid);
  EXPECT_EQ(record()->startTime, before.startTime);
  EXPECT_EQ(record()->id, before.id);
}

TEST_F(HostServiceControlTest, AStoppedServiceInstalledHereIsStartedAndSetToStartOnDemand) {
  ASSERT_TRUE(installAndStart(programDir_));
  const uint64_t id = record()->id;
  struct Case {
    const char* what;
    bool running;
    uint32_t startType;
    std::string expectedOutput;
  };
  // Every case ends with the same registration set to start on demand and running. Only a stopped
  // service adds the not-running line, whatever its start type, disabled included.
  const Case cases[] = {
      {"stopped", false, platform::SERVICE_DEMAND_START, executable(programDir_) + "\n" + kOpenSucceeded + kNotRunning},
      {"stopped, started automatically", false, platform::SERVICE_AUTO_START,
       executable(programDir_) + "\n" + kOpenSucceeded + kNotRunning},
      {"running, started automatically", true, platform::SERVICE_AUTO_START,
       executable(programDir_) + "\n" + kOpenSucceeded},
      {"stopped, disabled", false, platform::SERVICE_DISABLED,
       executable(programDir_) + "\n" + kOpenSucceeded + kNotRunning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the running service the previous case left.
    if (!c.running) endServiceProcess();
    setStartType(c.startType);
    ASSERT_TRUE(installAndStart(programDir_));
    EXPECT_EQ(output(), c.expectedOutput);
    EXPECT_EQ(record()->startType, platform::SERVICE_DEMAND_START);
    EXPECT_EQ(record()->id, id);  // the same registration
    EXPECT_GT(runningPid(), 0);
  }
}

TEST_F(HostServiceControlTest, AProgramFolderCopiedElsewhereTakesTheServiceOver) {
  ASSERT_TRUE(installAndStart(programDir_));
  const pid_t oldPid = runningPid();
  ASSERT_TRUE(serving(programDir_));
  const fs::path copy = sandbox_.makeProgramDir("copy");

  ASSERT_TRUE(installAndStart(copy));
  // A service registered for another folder shows as a failed open, then that folder's executable
  // path. It is then stopped and registered anew for the copy.
  EXPECT_EQ(output(), std::string(kOpenFailed) + executable(programDir_) + "\n");
  // Stopped before the removal; reported stopped once it let go of its
  // program, the process may take a moment more to finish its exit.
  EXPECT_TRUE(test::waitForProcessExit(oldPid));
  // The old service's control socket is gone once its process has ended.
  EXPECT_FALSE(fs::exists(programDir_ / "run" / "zr-host-control"));
  std::optional<platform::ServiceRecord> stored = record();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->binaryPath, executable(copy));
  EXPECT_EQ(stored->description, "赞特远程服务");
  EXPECT_EQ(stored->startType, platform::SERVICE_DEMAND_START);
  const pid_t newPid = runningPid();
  ASSERT_GT(newPid, 0);
  EXPECT_EQ(platform::readProcessIdentity(newPid)->exe, executable(copy));
  EXPECT_TRUE(serving(copy));
}

TEST_F(HostServiceControlTest, AServiceInstalledHereThatWillNotStartIsRemovedAndInstalledAgain) {
  ASSERT_TRUE(installAndStart(programDir_));
  const uint64_t id = record()->id;
  endServiceProcess();
  // The executable is replaced by something that cannot run.
  fs::remove(programDir_ / "ZentriRemoteLite_Host_Service");
  // A plain text file in place of the executable, so the start that follows fails with permission
  // denied (errno 13).
  std::ofstream(programDir_ / "ZentriRemoteLite_Host_Service") << "not a program";

  // The UI starts anyway: the second attempt's failure is not its result.
  EXPECT_TRUE(installAndStart(programDir_));
  // The output shows the open, the not-running line and the failed start. It then shows a failed
  // open, once the registration is removed, and the init-failed line from the new registration's
  // own failed start. The call still returns true.
  EXPECT_EQ(output(), executable(programDir_) + "\n" + kOpenSucceeded + kNotRunning + kStartFailed + kOpenFailed +
                          kInitFailedOut);
  EXPECT_THAT(log_.text(), HasSubstr("StartServiceW failed13: Permission denied (0xD)"));
  EXPECT_EQ(log_.countLines(kInitFailedLog), 1);
  std::optional<platform::ServiceRecord> stored = record();
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->id, id);  // registered anew
  EXPECT_EQ(stored->description, "赞特远程服务");
  EXPECT_EQ(runningPid(), 0);
}

TEST_F(HostServiceControlTest, AServiceThatCannotBeInstalledOrStartedFailsTheStart) {
  struct Case {
    const char* what;
    std::function<void(const test::ServiceSandbox&, const fs::path&)> prepare;
    std::string expectedOutput;
    const char* expectedWarning;
    // The number of times the warning appears in one start; the registry case logs it twice.
    int expectedWarnings;
  };
  const Case cases[] = {
      {"no executable in the program folder",
       [](const test::ServiceSandbox&, const fs::path& programDir) {
         fs::remove(programDir / "ZentriRemoteLite_Host_Service");
       },
       std::string(kOpenFailed) + kInitFailedOut, "StartServiceW failed2: No such file or directory (0x2)", 1},
      {"a registry this user cannot change",
       [](const test::ServiceSandbox& sandbox, const fs::path&) {
         fs::create_directories(sandbox.registryFolder());
         // A registry folder the owner cannot write to makes opening the service manager fail. The
         // output is then only the failed open, with no init-failed output line, though the log
         // still gets one init-failed line.
         fs::permissions(sandbox.registryFolder(), fs::perms::owner_read | fs::perms::owner_exec);
       },
       kOpenFailed, "OpenSCManagerW failed: Permission denied (0xD)", 2},
      {"a registration without a path, which cannot be replaced",
       [](const test::ServiceSandbox&, const fs::path&) {
         platform::ServiceError error = 0;
         auto manager = platform::ServiceManager::open(platform::SC_MANAGER_ALL_ACCESS, &error);
         ASSERT_TRUE(manager);
         // A registration made from an empty ServiceConfig has no binary path. Creating the
         // service again fails with "already exists", so the start fails.
         ASSERT_TRUE(
             manager->createService(kHostServiceName, platform::SERVICE_ALL_ACCESS, platform::ServiceConfig{}, &error));
       },
       std::string(kOpenFailed) + kInitFailedOut,
       "CreateServiceW failed : The specified service already exists. (0x431)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own sandbox, so a changed registry folder does not reach the next case.
    test::ServiceSandbox sandbox;  // a registry of its own
    const fs::path programDir = sandbox.makeProgramDir("program");
    c.prepare(sandbox, programDir);
    // log_ spans every case, so counts are taken before the call; each start must add exactly one
    // init-failed line.
    const int failures = log_.countLines(kInitFailedLog);
    const int warnings = log_.countLines(c.expectedWarning);
    EXPECT_FALSE(installAndStart(programDir));
    EXPECT_EQ(output(), c.expectedOutput);
    EXPECT_EQ(log_.countLines(kInitFailedLog), failures + 1);
    EXPECT_EQ(log_.countLines(c.expectedWarning), warnings + c.expectedWarnings);
    EXPECT_EQ(sandbox.runningPid(kHostServiceName), 0);
    std::error_code ignored;
    // Gives the owner full rights on the registry folder again, ignoring any error, for example
    // for a folder that was never made.
    fs::permissions(sandbox.registryFolder(), fs::perms::owner_all, ignored);
  }
}

// A record that cannot be read (emptied, garbage) does not fail every start:
// it is kept beside as "<record>.broken" with one log line, and the service is
// registered and started afresh.
TEST_F(HostServiceControlTest, AnUnreadableRecordIsKeptAsideAndTheServiceRegisteredAfresh) {
  const fs::path file = sandbox_.registryFolder() / "zentriremotelite-host-service.service";
  // An empty file, binary garbage and a record holding only a name are each treated as unreadable.
  for (const std::string& text : {std::string(), std::string("\x01garbage\n=\\"), std::string("name=x\n")}) {
    SCOPED_TRACE(text);
    fs::create_directories(sandbox_.registryFolder());
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
    }
    const int notes = log_.countLines("could not be read; kept as " + file.string() + ".broken");
    ASSERT_TRUE(installAndStart(programDir_));
    EXPECT_EQ(output(), kOpenFailed);
    EXPECT_EQ(log_.countLines("could not be read; kept as " + file.string() + ".broken"), notes + 1);
    std::ifstream kept(file.string() + ".broken", std::ios::binary);
    // The .broken file holds the unreadable bytes unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), text);
    std::optional<platform::ServiceRecord> stored = record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->binaryPath, executable(programDir_));
    const pid_t pid = runningPid();
    EXPECT_GT(pid, 0);
    // Stops the new service so the next case starts with none running.
    stopHostService();
    EXPECT_TRUE(test::waitForProcessExit(pid));
  }
}

TEST_F(HostServiceControlTest, StoppingAtExitAndAtSessionEnd) {
  struct Case {
    const char* what;
    bool installed;
    bool running;
    bool sessionEnd;
    bool reportsNothingToStop;
  };
  // Only a session end with nothing running logs "controller not running". A stop at exit stays
  // silent in the same case.
  const Case cases[] = {
      {"exit, running", true, true, false, false},         {"exit, stopped", true, false, false, false},
      {"exit, not installed", false, false, false, false}, {"session end, running", true, true, true, false},
      {"session end, stopped", true, false, true, true},   {"session end, not installed", false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts unregistered: whatever the previous case left is removed first.
    if (record()) {
      ASSERT_TRUE(base::win::ServiceController::remove(kHostServiceName));
    }
    if (c.installed) {
      ASSERT_TRUE(installAndStart(programDir_));
      if (!c.running) endServiceProcess();
    }
    const pid_t pid = runningPid();
    const int nothingToStop = log_.countLines("] controller not running");
    if (c.sessionEnd) {
      stopHostServiceForSessionEnd();
    } else {
      stopHostService();
    }
    EXPECT_EQ(runningPid(), 0);
    if (pid > 0) {
      EXPECT_TRUE(test::waitForProcessExit(pid));
    }
    EXPECT_EQ(log_.countLines("] controller not running"), nothingToStop + (c.reportsNothingToStop ? 1 : 0));
    EXPECT_EQ(log_.countLines("] SERVER stop failed"), 0);
    EXPECT_EQ(record().has_value(), c.installed);  // stopping never unregisters
  }
}

TEST_F(HostServiceControlTest, AServiceThatDoesNotStopIsReported) {
  base::win::ServiceController::SleepFunction previous =
      base::win::ServiceController::setSleepFunctionForTesting([](std::chrono::milliseconds) {});
  ASSERT_TRUE(installAndStart(programDir_));
  // Serving, it has taken SIGTERM over: a stopped process cannot act on it
  // (by default it would still end).
  ASSERT_TRUE(serving(programDir_));
  const pid_t pid = runningPid();
  // SIGSTOP freezes the process, so it cannot act on the SIGTERM sent to stop it, and each stop
  // call logs "SERVER stop failed".
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  stopHostService();
  stopHostServiceForSessionEnd();
  EXPECT_EQ(log_.countLines("] SERVER stop failed"), 2);
  EXPECT_EQ(log_.countLines("] controller not running"), 0);
  ::kill(pid, SIGCONT);
  base::win::ServiceController::setSleepFunctionForTesting(previous);
}

TEST(HostServiceInstalledHere, ComparesTheFolderAsAPath) {
  struct Case {
    const char* binaryPath;
    const char* programDir;
    bool expected;
  };
  // '.', '..' and a trailing separator are normalised while letter case is kept. The executable
  // must sit directly in the folder, and a relative or empty path never matches. "/opt/zr2" shows
  // the folder is compared as a whole path element, not as a text prefix.
  const Case cases[] = {
      {"/opt/zr/ZentriRemoteLite_Host_Service", "/opt/zr", true},
      {"/opt/zr/ZentriRemoteLite_Host_Service", "/opt/zr/", true},
      {"/opt/zr/./ZentriRemoteLite_Host_Service", "/opt/zr", true},
      {"/opt/other/../zr/ZentriRemoteLite_Host_Service", "/opt/zr", true},
      {"/opt/zr/bin/ZentriRemoteLite_Host_Service", "/opt/zr", false},
      {"/opt/zr2/ZentriRemoteLite_Host_Service", "/opt/zr", false},
      {"/opt/ZR/ZentriRemoteLite_Host_Service", "/opt/zr", false},
      {"ZentriRemoteLite_Host_Service", "/opt/zr", false},
      {"", "/opt/zr", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isInstalledIn(c.binaryPath, c.programDir), c.expected) << c.binaryPath << " in " << c.programDir;
  }
  EXPECT_EQ(hostServiceExecutablePath("/opt/zr"), fs::path("/opt/zr/ZentriRemoteLite_Host_Service"));
}

}  // namespace
}  // namespace app
