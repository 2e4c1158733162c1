#include "base/files/base_paths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "tests/support/log_capture.h"

namespace {

TEST(BasePaths, ExecutableDirectoryIsTheFolderOfTheRunningProgram) {
  std::filesystem::path dir = "unchanged";
  ASSERT_TRUE(base::executableDirectory(&dir));
  EXPECT_EQ(dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_TRUE(dir.is_absolute());
}

// Asked again and again (a link that reconnects every second), from several
// threads, the answer stays the same and the log gets the directory once:
// by the first call made while a log file is open.
TEST(BasePaths, ExecutableDirectoryIsLoggedOnceWhileALogIsOpen) {
  std::filesystem::path expected = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::filesystem::path beforeLog;
  ASSERT_TRUE(base::executableDirectory(&beforeLog));  // no log file open yet
  EXPECT_EQ(beforeLog, expected);

  test::LogCapture log;
  std::vector<std::thread> callers;
  std::vector<std::filesystem::path> seen(4);
  for (size_t i = 0; i < seen.size(); ++i) {
    callers.emplace_back([&seen, i] {
      for (int round = 0; round < 5; ++round) base::executableDirectory(&seen[i]);
    });
  }
  for (auto& caller : callers) caller.join();
  for (const auto& dir : seen) EXPECT_EQ(dir, expected);

  std::ostringstream quoted;
  quoted << expected;  // the way a path is written to a log line
  EXPECT_EQ(log.countLines("INFO base_paths.cpp:"), 1) << log.text();
  EXPECT_EQ(log.countLines("] " + quoted.str()), 1) << log.text();
}

}  // namespace
