// Where the entry opens its log: beside the program, or for an installed
// program folder in the user's state directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/entry.h"
#include "base/logging.h"
#include "platform/file_locations.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs the entry with every outside effect stubbed, so only the log location is decided for real.
// The program folder is one temporary directory and XDG_STATE_HOME points at another, so both
// places can be checked.
class EntryLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hooks_.executableDirectory = [this](fs::path* dir) {
      *dir = program_.path();
      return true;
    };
    hooks_.tryStartLock = [] { return app::StartLock::kOurs; };
    hooks_.isProcessRunning = [](std::string_view) { return false; };
    hooks_.stopStaleHostService = [] {};
    hooks_.pause = [](std::chrono::milliseconds) {};
    hooks_.runDesktopAgent = [](const fs::path&) { return true; };
    hooks_.wakeRunningUi = [] { return false; };
    // The stubbed UI role returns 1, so each run() is expected to exit with 1.
    hooks_.runUiRole = [] { return 1; };
  }
  // Points logging at a path under the program folder that was never created, so the log file
  // opened by one test is not carried into the next.
  void TearDown() override { base::initLogging({base::LOG_TO_FILE, program_.path() / "absent"}); }

  int run() {
    const char* args[] = {"/opt/zentriremotelite/ZentriRemoteLite"};
    return app::runEntry(1, args, hooks_);
  }
  static std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The log subfolder is named after this test executable's stem, read through /proc/self/exe.
  const std::string stem_ = fs::read_symlink("/proc/self/exe").stem().string();
  test::TempDir program_, state_;
  test::ScopedEnv stateHome_{"XDG_STATE_HOME", state_.path().c_str()};
  app::EntryHooks hooks_;
};

TEST_F(EntryLocationsTest, InstalledProgramLogsInTheUsersStateDirectory) {
  program_.writeFile(platform::kInstalledMarkerName, "");
  EXPECT_EQ(run(), 1);
  // An installed program, known by the marker file, logs under
  // <XDG_STATE_HOME>/zentriremotelite/log/<stem>, made with mode 0700, and creates no log folder
  // beside itself.
  const fs::path logFolder = state_.path() / "zentriremotelite" / "log" / stem_;
  ASSERT_EQ(base::currentLogFilePath().parent_path(), logFolder);
  struct stat info {};
  ASSERT_EQ(::stat(logFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_NE(contents(base::currentLogFilePath()).find("processType: "), std::string::npos);
  EXPECT_FALSE(fs::exists(program_.path() / "log"));
}

TEST_F(EntryLocationsTest, PortableProgramLogsBesideItselfOnlyWhenTheFolderExists) {
  EXPECT_EQ(run(), 1);
  EXPECT_TRUE(base::currentLogFilePath().empty());
  EXPECT_FALSE(fs::exists(program_.path() / "log"));
  EXPECT_FALSE(fs::exists(state_.path() / "zentriremotelite"));

  // For a portable program, an existing D/log/<stem> is what turns file logging on, so the second
  // run writes there.
  fs::create_directories(program_.path() / "log" / stem_);
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(base::currentLogFilePath().parent_path(), program_.path() / "log" / stem_);
}

}  // namespace
