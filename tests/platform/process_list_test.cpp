#include "platform/process_list.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

// A fake /proc: only a process of the given user whose exe link names the
// executable counts; argv[0] never stands in for an unreadable link.
TEST(ProcessList, CountsOnlyTheUsersProcessesByTheirExeLink) {
  constexpr uid_t kUser = 1000;
  const std::string ownStatus = "Name:\tx\nUmask:\t0022\nUid:\t1000\t1000\t1000\t1000\n";
  const std::string otherStatus = "Name:\tx\nUid:\t1001\t1000\t1000\t1000\n";  // real uid differs
  test::TempDir proc;
  auto process = [&](const std::string& pid, const char* exe, const std::string& status, const std::string& argv) {
    fs::create_directories(proc.path() / pid);
    if (exe) fs::create_symlink(exe, proc.path() / pid / "exe");
    if (!status.empty()) proc.writeFile(pid + "/status", status);
    proc.writeFile(pid + "/cmdline", argv);
  };
  process("100", "/opt/zr/Service", ownStatus, std::string("/opt/zr/Service\0", 16));
  process("101", "/opt/zr/Replaced (deleted)", ownStatus, "");
  process("102", nullptr, ownStatus, std::string("/usr/lib/x/Agent\0--flag\0", 24));  // unreadable link
  process("103", "/usr/bin/sleep", ownStatus, std::string("Renamed\0", 8));           // exec -a Renamed sleep
  process("104", "/opt/other/Foreign", otherStatus, "");                              // another user's
  process("105", "/opt/zr/NoStatus", "", "");                                         // uid unknown
  process("self", "/opt/zr/NotAPid", ownStatus, "");
  process("106", nullptr, ownStatus, "");  // a zombie: nothing to compare

  struct Case {
    const char* image;
    bool running;
  } cases[] = {
      {"Service.exe", true},
      {"Service", true},
      {"Replaced.exe", true},
      {"service.exe", false},
      {"Agent.exe", false},
      {"Renamed.exe", false},
      {"sleep.exe", true},
      {"Foreign.exe", false},
      {"NoStatus.exe", false},
      {"NotAPid.exe", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::isProcessRunningIn(proc.path(), c.image, kUser), c.running) << c.image;
  }
  EXPECT_TRUE(platform::isProcessRunningIn(proc.path(), "Foreign.exe", 1001));
  EXPECT_FALSE(platform::isProcessRunningIn(proc.path() / "missing", "Service.exe", kUser));
}

// The real process table: a process started under another name by
// `exec -a` is what it runs, and a copy of the executable run by another
// user is that user's, not ours.
TEST(ProcessList, RealProcessesOfOtherNamesOrUsersDoNotCount) {
  test::TempDir temp;
  const std::string name = "ZrProbe_" + std::to_string(getpid()) + "_Service";
  ASSERT_FALSE(platform::isProcessRunning(name));

  test::ChildProcess renamed({{"/bin/bash", "-c", "exec -a " + name + " /bin/sleep 30"}, {}, {}, {}});
  const fs::path renamedExe = fs::path("/proc") / std::to_string(renamed.pid()) / "exe";
  ASSERT_TRUE(test::waitUntil([&] {
    std::error_code error;
    return fs::read_symlink(renamedExe, error).filename() == "sleep";
  }));
  EXPECT_FALSE(platform::isProcessRunning(name + ".exe"));
  renamed.stop();

  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const fs::path exe = temp.path() / name;
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                           fs::perms::others_exec);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const fs::path otherExe = fs::path("/proc") / std::to_string(other) / "exe";
  const bool started = test::waitUntil([&] {
    std::error_code error;
    return fs::read_symlink(otherExe, error).filename() == name;
  });
  const bool seen = platform::isProcessRunning(name + ".exe");
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_TRUE(started) << "the process of user nobody did not start";
  EXPECT_FALSE(seen) << "user nobody's process counted as ours";

  // The same file run by this user counts.
  test::ChildProcess own({{exe.string(), "30"}, {}, {}, {}});
  EXPECT_TRUE(test::waitUntil([&] { return platform::isProcessRunning(name + ".exe"); }));
}

}  // namespace
