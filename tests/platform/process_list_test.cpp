#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessList, ImageNameMapsToExecutableName) {
  struct Case {
    const char* image;
    const char* executable;
  } cases[] = {
      {"ZentriRemoteLite_Host_Service.exe", "ZentriRemoteLite_Host_Service"},
      {"plain", "plain"},
      {"X.EXE", "X.EXE"},  // only the exact ending is an image suffix
      {".exe", ".exe"},
      {"a.exe.exe", "a.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::executableNameFromImageName(c.image), c.executable) << c.image;
}

// A running copy of sleep under a long, mixed-case name unique to this test run.
TEST(ProcessList, FindsRunningExecutableByExactBaseName) {
  test::TempDir temp;
  std::string name = "ZrProbe_" + std::to_string(getpid()) + "_Sleeper";
  fs::path exe = temp.path() / name;
  fs::copy_file("/bin/sleep", exe);
  EXPECT_FALSE(platform::isProcessRunning(name + ".exe"));

  test::ChildProcess::Options options;
  options.argv = {exe.string(), "30"};
  test::ChildProcess child(options);
  // The child shows its own executable once exec has happened.
  ASSERT_TRUE(test::waitUntil([&] { return platform::isProcessRunning(name + ".exe"); }));
  EXPECT_TRUE(platform::isProcessRunning(name));
  std::string lower = "zrprobe_" + std::to_string(getpid()) + "_sleeper";
  EXPECT_FALSE(platform::isProcessRunning(lower + ".exe"));
  EXPECT_FALSE(platform::isProcessRunning(name.substr(0, name.size() - 1)));
  EXPECT_FALSE(platform::isProcessRunning(name + "X"));
  EXPECT_FALSE(platform::isProcessRunning(""));

  // Replacing the file on disk does not hide the running process.
  fs::remove(exe);
  EXPECT_TRUE(platform::isProcessRunning(name + ".exe"));

  child.stop();
  EXPECT_FALSE(platform::isProcessRunning(name + ".exe"));
}

TEST(ProcessList, ExecutableLinkLosesTheDeletedMark) {
  test::TempDir dir;
  struct Case {
    const char* target;
    const char* expected;
  } cases[] = {
      {"/opt/zr/ZentriRemoteLite (deleted)", "/opt/zr/ZentriRemoteLite"},
      {"/opt/zr/ZentriRemoteLite", "/opt/zr/ZentriRemoteLite"},
      {"/opt/zr/a (deleted) b", "/opt/zr/a (deleted) b"},  // only a trailing mark
      {"/opt/zr dir/App (deleted) (deleted)", "/opt/zr dir/App (deleted)"},
  };
  int index = 0;
  for (const Case& c : cases) {
    fs::path link = dir.path() / ("exe" + std::to_string(index++));
    fs::create_symlink(c.target, link);
    std::error_code error;
    std::optional<fs::path> target = platform::readExecutableLink(link, error);
    ASSERT_TRUE(target.has_value()) << c.target;
    EXPECT_EQ(*target, fs::path(c.expected));
    EXPECT_FALSE(error);
  }
  std::error_code error;
  EXPECT_FALSE(platform::readExecutableLink(dir.path() / "missing", error).has_value());
  EXPECT_TRUE(error);
}

TEST(ProcessList, FallsBackToArgv0WhereExeLinkIsUnreadable) {
  test::TempDir proc;
  proc.writeFile("100/cmdline", std::string("/usr/lib/x/Agent\0--flag\0", 24));
  fs::create_directories(proc.path() / "200");
  fs::create_symlink("/opt/zr/Service (deleted)", proc.path() / "200" / "exe");
  proc.writeFile("self/cmdline", std::string("/bin/NotAPid\0", 13));
  proc.writeFile("300/cmdline", "");  // a zombie: nothing to compare

  EXPECT_TRUE(platform::isProcessRunningIn(proc.path(), "Agent.exe"));
  EXPECT_TRUE(platform::isProcessRunningIn(proc.path(), "Service.exe"));
  EXPECT_FALSE(platform::isProcessRunningIn(proc.path(), "NotAPid.exe"));
  EXPECT_FALSE(platform::isProcessRunningIn(proc.path(), "agent.exe"));
  EXPECT_FALSE(platform::isProcessRunningIn(proc.path() / "missing", "Agent.exe"));
}

}  // namespace
