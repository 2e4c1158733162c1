/*
 * Drives app::runEntry through EntryHooks fakes that count or record each outside effect. The
 * tests then check the role chosen from the process-type argument, the exit code, the
 * second-instance handling and the log lines. The fixture's fields serve both as the fakes' inputs
 * and as their records, and tests that loop reset the records before each run. Two tests use
 * defaultEntryHooks against temporary XDG folders to check the real start lock and the window
 * wake-up.
 */
#include "app/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/logging.h"
#include "platform/user_lock.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the text after the first "] " of each log line, cutting off the line's prefix.
std::vector<std::string> readLogLines() {
  std::ifstream in(base::currentLogFilePath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
  return lines;
}

// Fake outside effects that record what the sequence did, with the program
// folder in a temporary directory holding D/log/<this test's stem>/.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder D/log/<this test's stem> exists by default, so each run opens a log file
    // there.
    fs::create_directories(temp_.path() / "log" / fs::read_symlink("/proc/self/exe").stem());
    hooks_.executableDirectory = [this](fs::path* dir) {
      if (!directoryFound_) return false;
      *dir = temp_.path();
      return true;
    };
    hooks_.tryStartLock = [this] {
      // Each call takes the next entry of lockStates_, and once they run out the last one repeats:
      // {held, held, ours} gives held, held, ours, ours and so on.
      const size_t attempt = lockAttempts_++;
      return lockStates_[std::min(attempt, lockStates_.size() - 1)];
    };
    hooks_.stopStaleHostService = [this] { ++staleStops_; };
    hooks_.pause = [this](std::chrono::milliseconds) { ++pauses_; };
    hooks_.isProcessRunning = [this](std::string_view name) {
      askedFor_.emplace_back(name);
      return liteServiceRunning_;
    };
    hooks_.runDesktopAgent = [this](const fs::path& dir) {
      agentDirs_.push_back(dir);
      return true;
    };
    hooks_.wakeRunningUi = [this] {
      ++wakeUps_;
      // The window answers only from the windowAnswersFrom_-th wake-up on; with 3, the first two
      // attempts find nothing.
      return windowFound_ && wakeUps_ >= windowAnswersFrom_;
    };
    hooks_.runUiRole = [this] {
      ++uiRuns_;
      return uiResult_;
    };
  }
  void TearDown() override { base::initLogging({base::LOG_TO_FILE, temp_.path() / "absent"}); }

  int run(std::vector<const char*> args) {
    // A fixed program path is put first, as argv[0], so the logged command line does not depend on
    // where the test runs.
    args.insert(args.begin(), "/opt/zr/ZentriRemoteLite");
    return app::runEntry(static_cast<int>(args.size()), args.data(), hooks_);
  }

  test::TempDir temp_;
  app::EntryHooks hooks_;
  bool directoryFound_ = true;
  bool liteServiceRunning_ = false;
  bool windowFound_ = true;
  int windowAnswersFrom_ = 1;  // the wake-up attempt (1-based) the window answers first
  std::vector<app::StartLock> lockStates_{app::StartLock::kOurs};  // the last one repeats
  size_t lockAttempts_ = 0;
  int staleStops_ = 0;
  int pauses_ = 0;
  int uiResult_ = 1;
  std::vector<std::string> askedFor_;
  std::vector<fs::path> agentDirs_;
  int wakeUps_ = 0;
  int uiRuns_ = 0;
};

TEST_F(EntryTest, NoExecutableDirectoryExitsZeroBeforeAnythingElse) {
  directoryFound_ = false;
  EXPECT_EQ(run({"--process_type=zentriremote_desktop"}), 0);
  EXPECT_TRUE(agentDirs_.empty());
  EXPECT_TRUE(askedFor_.empty());
  EXPECT_EQ(uiRuns_, 0);
}

TEST_F(EntryTest, DesktopAgentRoleWithAnyPrefixAndNameCase) {
  for (const char* arg : {"--process_type=zentriremote_desktop", "-PROCESS_TYPE=zentriremote_desktop",
                          "/Process_Type=zentriremote_desktop"}) {
    agentDirs_.clear();
    EXPECT_EQ(run({arg}), 1) << arg;
    EXPECT_THAT(agentDirs_, ElementsAre(temp_.path())) << arg;
  }
  // The role is decided before the second-instance test.
  liteServiceRunning_ = true;
  EXPECT_EQ(run({"--process_type=zentriremote_desktop"}), 1);
  EXPECT_TRUE(askedFor_.empty());
  EXPECT_EQ(wakeUps_, 0);
  EXPECT_EQ(uiRuns_, 0);
  EXPECT_EQ(lockAttempts_, 0u) << "the desktop agent takes no start lock";
}

TEST_F(EntryTest, DesktopAgentRoleExitsOneEvenWhenTheLibraryFails) {
  hooks_.runDesktopAgent = [](const fs::path&) { return false; };
  EXPECT_EQ(run({"--process_type=zentriremote_desktop"}), 1);
  EXPECT_EQ(uiRuns_, 0);
}

// The value is compared case-sensitively; anything else is the UI role,
// whose own result becomes the exit code.
TEST_F(EntryTest, OtherValuesTakeTheUiRole) {
  for (const char* arg : {"--process_type=ZentriRemote_Desktop", "--process_type", "--process_type=",
                          "--process_type=zentriremote_desktop2", "zentriremote_desktop", "--other=1"}) {
    uiRuns_ = 0;
    uiResult_ = 1;
    EXPECT_EQ(run({arg}), 1) << arg;
    uiResult_ = 0;
    EXPECT_EQ(run({arg}), 0) << arg;
    EXPECT_EQ(uiRuns_, 2) << arg;
  }
  EXPECT_TRUE(agentDirs_.empty());
  // The second-instance check asks for the service process by this name.
  EXPECT_THAT(askedFor_.front(), "ZentriRemoteLite_Host_Service.exe");
}

// Another UI of this user is known by its start lock; a host service that
// runs while the lock is free belongs to no window and is stopped, so an
// unclean end never turns later starts away.
TEST_F(EntryTest, SecondInstanceWakesTheRunningUiAndAStaleServiceIsStopped) {
  using app::StartLock;
  // A wake-up number no run reaches, so the window never answers.
  constexpr int kNever = 1 << 30;
  constexpr int kRounds = app::kWakeUpRounds;
  // Each case gives the lock results in order, whether the service seems to run and the first
  // wake-up the window answers. It then gives the expected exit code, UI runs, stale-service
  // stops, wake-ups and pauses.
  struct Case {
    const char* what;
    std::vector<StartLock> lock;
    bool serviceRuns;
    int windowAnswersFrom;
    int exitCode;
    int uiRuns;
    int staleStops;
    int wakeUps;
    int pauses;
  } cases[] = {
      {"first start", {StartLock::kOurs}, false, 1, 7, 1, 0, 0, 0},
      {"a UI without the lock answers", {StartLock::kOurs}, true, 1, 1, 0, 0, 1, 0},
      {"a service left by a killed UI", {StartLock::kOurs}, true, kNever, 7, 1, 1, 1, 0},
      {"another UI runs", {StartLock::kHeldByAnotherStart}, true, 1, 1, 0, 0, 1, 0},
      {"another UI is still starting", {StartLock::kHeldByAnotherStart}, true, 3, 1, 0, 0, 3, 2},
      {"the other start ends without a window",
       {StartLock::kHeldByAnotherStart, StartLock::kHeldByAnotherStart, StartLock::kOurs},
       false,
       kNever,
       7,
       1,
       0,
       2,
       2},
      {"the other start never shows a window",
       {StartLock::kHeldByAnotherStart},
       true,
       kNever,
       1,
       0,
       0,
       kRounds,
       kRounds - 1},
      {"no lock to take", {StartLock::kUnavailable}, false, 1, 7, 1, 0, 0, 0},
      {"no lock, a stale service", {StartLock::kUnavailable}, true, kNever, 7, 1, 1, 1, 0},
  };
  // A UI exit code of 7 tells a UI run apart from a second instance's exit 1. For example,
  // "another UI is still starting" wakes three times with two pauses between the attempts and
  // exits 1 without a UI. "Never shows a window" uses kRounds wake-ups and kRounds - 1 pauses.
  uiResult_ = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lockStates_ = c.lock;
    // The lock fake's attempt counter lives on across runs, so it is reset together with the lock
    // states.
    lockAttempts_ = 0;
    liteServiceRunning_ = c.serviceRuns;
    windowAnswersFrom_ = c.windowAnswersFrom;
    wakeUps_ = uiRuns_ = staleStops_ = pauses_ = 0;
    EXPECT_EQ(run({}), c.exitCode);
    EXPECT_EQ(uiRuns_, c.uiRuns);
    EXPECT_EQ(staleStops_, c.staleStops);
    EXPECT_EQ(wakeUps_, c.wakeUps);
    EXPECT_EQ(pauses_, c.pauses);
  }
}

// The real lock: a file of this user's in the state directory, taken once.
TEST(EntryDefaults, TheStartLockIsThisUsersAndHeldOnce) {
  test::TempDir state;
  test::ScopedEnv env("XDG_STATE_HOME", state.path().c_str());
  app::EntryHooks hooks = app::defaultEntryHooks();
  // The real lock is <XDG_STATE_HOME>/zentriremotelite/ui.lock, created with mode 0600.
  const fs::path file = state.path() / "zentriremotelite" / "ui.lock";
  platform::UserLock other;
  ASSERT_EQ(hooks.tryStartLock(), app::StartLock::kOurs);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // While the hooks hold the lock, a second UserLock on the same file finds it held elsewhere.
  // Asking the hooks again in this process still reports kOurs.
  EXPECT_EQ(other.tryAcquire(file), platform::UserLock::Attempt::kHeldElsewhere);
  EXPECT_EQ(hooks.tryStartLock(), app::StartLock::kOurs) << "held by this process already";
}

TEST_F(EntryTest, LogsProcessTypeAndCommandLine) {
  // The process type is matched without letter case and logged lowercase, at the front of the
  // logged arguments. An argument with a space or a trailing backslash is quoted, and that
  // trailing backslash is doubled before the closing quote.
  run({"a b", "--Process_Type=zentriremote_desktop", "C:\\x\\"});
  auto lines = readLogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("Logging file: "));
  EXPECT_EQ(lines[1], "processType: zentriremote_desktop");
  EXPECT_EQ(lines[2],
            "cmd string: /opt/zr/ZentriRemoteLite --process_type=zentriremote_desktop \"a b\" \"C:\\x\\\\\", "
            "cmd arguments:--process_type=zentriremote_desktop \"a b\" \"C:\\x\\\\\"");
}

TEST_F(EntryTest, LogsEmptyProcessTypeForTheUiRole) {
  // A process-type flag with no value logs an empty process type and still runs the UI role.
  run({"--process_type"});
  auto lines = readLogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "processType: ");
  EXPECT_EQ(lines[2], "cmd string: /opt/zr/ZentriRemoteLite --process_type, cmd arguments:--process_type");
}

TEST_F(EntryTest, MissingLogFolderDoesNotStopStartUp) {
  // Without the log folder nothing is created and no log file is open, yet the desktop agent still
  // runs.
  fs::remove_all(temp_.path() / "log");
  EXPECT_EQ(run({"--process_type=zentriremote_desktop"}), 1);
  EXPECT_EQ(agentDirs_.size(), 1u);
  EXPECT_FALSE(fs::exists(temp_.path() / "log"));
  EXPECT_TRUE(base::currentLogFilePath().empty());
}

TEST(EntryDefaults, WakeUpFindsNoWindowWhereNoneIsPublished) {
  test::TempDir runtime;
  test::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  app::EntryHooks hooks = app::defaultEntryHooks();
  // With an empty runtime folder no running UI's window can be found, so the default wake-up
  // returns false.
  EXPECT_FALSE(hooks.wakeRunningUi());
}

}  // namespace
