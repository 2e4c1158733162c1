/*
 * Tests the logging module by pointing it at a temporary folder and reading the current log file
 * back line by line. Logging is process-wide state, so each fixture test creates log/<executable
 * stem>/ before initLogging and reinitializes in TearDown. Every file starts with a header line
 * naming itself, so one LOG statement yields two lines. The LoggingInit tests cover runs without a
 * file, capturing standard error instead. The last test checks that FATAL and a failed CHECK end
 * the process.
 */
#include "base/logging.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Reads the /proc/self/exe link, so the stem is the running test binary's name without extension;
// the log folder and file name both use it.
std::string executableStem() { return fs::read_symlink("/proc/self/exe").stem().string(); }

std::vector<std::string> readLines(const fs::path& path) {
  // Binary mode keeps any '\r' bytes in the lines, so a stray carriage return would fail the
  // comparisons; getline drops only the '\n'.
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A log folder D/log/<stem>/ in a temporary D, with logging pointed at it.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logDir_ = temp_.path() / "log" / executableStem();
    fs::create_directories(logDir_);
    // initLogging gets the temp root, not logDir_, and looks for log/<stem> beneath it itself. It
    // fails when that folder is missing (see MissingLogFolderIsNeverCreated), hence
    // create_directories first.
    ASSERT_TRUE(base::initLogging({base::LOG_TO_FILE, temp_.path()}));
  }
  void TearDown() override {
    // Close the file; back to the unconfigured state.
    base::initLogging({base::LOG_TO_FILE, temp_.path() / "absent"});
  }
  // Follows whatever file logging writes to now, so it picks up the new file after a re-init.
  std::vector<std::string> lines() { return readLines(base::currentLogFilePath()); }

  test::TempDir temp_;
  fs::path logDir_;
};

TEST_F(LoggingTest, FileIsNamedAfterExecutableAndStartTime) {
  fs::path file = base::currentLogFilePath();
  EXPECT_EQ(file.parent_path(), logDir_);
  // The expected name is the stem, then eight digits, six digits and three digits for the start
  // time, then .log.
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(executableStem() + R"(-\d{8}-\d{6}\.\d{3}\.log)")))
      << file;
  // The first line names the file.
  auto all = lines();
  ASSERT_FALSE(all.empty());
  EXPECT_THAT(all[0], EndsWith("] Logging file: " + file.string()));
}

TEST_F(LoggingTest, LineFormat) {
  // __LINE__ + 1 is the line of the LOG statement below, which the message must report.
  int line = __LINE__ + 1;
  LOG(INFO) << "hello " << 42 << ' ' << std::u16string(u"wide \u00e9");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  std::smatch match;
  // The groups are hour, minute, second, milliseconds, thread id and the rest. Group 5 must equal
  // the kernel thread id from gettid.
  ASSERT_TRUE(std::regex_match(all[1], match, std::regex(R"((\d\d):(\d\d):(\d\d)\.(\d{3}) (\d+) (.*))"))) << all[1];
  EXPECT_LT(std::stoi(match[1]), 24);
  EXPECT_LT(std::stoi(match[2]), 60);
  EXPECT_EQ(std::stol(match[5]), static_cast<long>(syscall(SYS_gettid)));
  EXPECT_EQ(match[6].str(), "INFO logging_test.cpp:" + std::to_string(line) + "] hello 42 wide \u00e9");
}

TEST_F(LoggingTest, SeverityNamesAndUnknown) {
  LOG(WARNING) << "w";
  // 7 and -1 lie outside the named severities, and both print as UNKNOWN.
  base::LogMessage(__FILE__, __LINE__, 7).stream() << "seven";
  base::LogMessage(__FILE__, __LINE__, -1).stream() << "minus";
  auto all = lines();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_THAT(all[1], HasSubstr(" WARNING logging_test.cpp:"));
  EXPECT_THAT(all[2], HasSubstr(" UNKNOWN logging_test.cpp:"));
  EXPECT_THAT(all[3], HasSubstr(" UNKNOWN logging_test.cpp:"));
  EXPECT_STREQ(base::logSeverityName(base::LOG_ERROR), "ERROR");
  EXPECT_STREQ(base::logSeverityName(base::LOG_FATAL), "FATAL");
}

TEST_F(LoggingTest, SourceFileNameIsCutAfterLastSlash) {
  base::LogMessage("dir/sub/a.cpp", 5, base::LOG_INFO).stream() << "x";
  // A backslash also counts as a separator, so a Windows-style path is cut to b.cpp as well.
  base::LogMessage("C:\\src\\b.cpp", 6, base::LOG_INFO).stream() << "y";
  auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_THAT(all[1], EndsWith(" INFO a.cpp:5] x"));
  EXPECT_THAT(all[2], EndsWith(" INFO b.cpp:6] y"));
}

TEST_F(LoggingTest, ErrorFormAppendsSystemText) {
  // Code 5 is rendered as system text plus upper-case hex. PLOG reads errno instead, here ENOENT,
  // which is 2.
  LOG_WITH_ERROR(WARNING, 5) << "read failed";
  errno = ENOENT;
  PLOG(WARNING) << "open failed";
  auto all = lines();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_THAT(all[1], EndsWith("] read failed: Input/output error (0x5)"));
  EXPECT_THAT(all[2], EndsWith("] open failed: No such file or directory (0x2)"));
}

TEST_F(LoggingTest, ErrnoIsPreservedAcrossStatement) {
  errno = EACCES;
  // Formatting a path and writing the file must leave errno as the caller set it.
  LOG(INFO) << "a" << fs::path("/nonexistent/file");
  EXPECT_EQ(errno, EACCES);
  errno = EPIPE;
  PLOG(INFO) << "b";
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(LoggingTest, StreamsWideTextAndPaths) {
  const char16_t* nothing = nullptr;
  // A null char16_t pointer prints as "nullptr". The path is written quoted, with its backslash
  // and quotes escaped.
  LOG(INFO) << nothing << " " << fs::path("a dir\\x/\"q\"") << " " << std::u16string_view(u"\u4e2d");
  auto all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_THAT(all[1], EndsWith("] nullptr \"a dir\\\\x/\\\"q\\\"\" \u4e2d"));
}

TEST_F(LoggingTest, LinesFromThreadsNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // The 100 x characters make each line long, so a write that interleaved would likely break a
      // line. The regex below checks that each line is whole.
      for (int i = 0; i < kLines; ++i) LOG(INFO) << "thread " << t << " line " << i << ' ' << std::string(100, 'x');
    });
  }
  for (auto& thread : threads) thread.join();
  auto all = lines();
  // One header line plus 4 × 200 = 800 message lines.
  ASSERT_EQ(all.size(), 1u + kThreads * kLines);
  std::regex shape(R"(\d\d:\d\d:\d\d\.\d{3} \d+ INFO logging_test\.cpp:\d+\] thread \d line \d+ x{100})");
  for (size_t i = 1; i < all.size(); ++i) ASSERT_TRUE(std::regex_match(all[i], shape)) << all[i];
}

TEST_F(LoggingTest, SecondInitClosesFileAndOpensNewOne) {
  fs::path first = base::currentLogFilePath();
  LOG(INFO) << "in first";
  // Reinitializing with the same folder opens a new file named after the new start time.
  ASSERT_TRUE(base::initLogging({base::LOG_TO_FILE, temp_.path()}));
  LOG(INFO) << "in second";
  fs::path second = base::currentLogFilePath();
  auto secondLines = readLines(second);
  ASSERT_FALSE(secondLines.empty());
  EXPECT_THAT(secondLines.back(), EndsWith("] in second"));
  if (first != second) {  // same millisecond: the second truncated the first
    auto firstLines = readLines(first);
    EXPECT_THAT(firstLines.back(), EndsWith("] in first"));
  }
}

TEST(LoggingInit, MissingLogFolderIsNeverCreated) {
  test::TempDir temp;
  // Fails without creating the folder, and leaves the current path empty.
  EXPECT_FALSE(base::initLogging({base::LOG_TO_FILE, temp.path()}));
  EXPECT_FALSE(fs::exists(temp.path() / "log"));
  EXPECT_TRUE(base::currentLogFilePath().empty());
  // Without a file INFO goes nowhere, ERROR still reaches standard error.
  testing::internal::CaptureStderr();
  LOG(INFO) << "lost line";
  LOG(ERROR) << "kept line";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, Not(HasSubstr("lost line")));
  EXPECT_THAT(err, HasSubstr(" ERROR logging_test.cpp:"));
  EXPECT_THAT(err, HasSubstr("] kept line\n"));
}

TEST(LoggingInit, FileDestinationOffNeedsNoFolder) {
  test::TempDir temp;
  // A standard-error-only destination succeeds even though log/<stem> is missing.
  EXPECT_TRUE(base::initLogging({base::LOG_TO_STDERR, temp.path()}));
  EXPECT_TRUE(base::currentLogFilePath().empty());
  testing::internal::CaptureStderr();
  LOG(INFO) << "to stderr";
  EXPECT_THAT(testing::internal::GetCapturedStderr(), EndsWith("] to stderr\n"));
  base::initLogging({base::LOG_TO_FILE, temp.path()});
}

TEST(LoggingInit, NoDestinationBuildsOnlyErrors) {
  test::TempDir temp;
  ASSERT_TRUE(base::initLogging({base::LOG_NONE, temp.path()}));
  EXPECT_FALSE(base::shouldLog(base::LOG_INFO));
  EXPECT_FALSE(base::shouldLog(base::LOG_WARNING));
  EXPECT_TRUE(base::shouldLog(base::LOG_ERROR));
  EXPECT_TRUE(base::shouldLog(base::LOG_FATAL));
  int built = 0;
  auto count = [&built] { return ++built; };
  testing::internal::CaptureStderr();
  // Under LOG_NONE a disabled statement does not evaluate its operands. So count() runs only for
  // the ERROR line, built ends at 1, and that line shows "1".
  LOG(INFO) << count();
  LOG(ERROR) << "only error " << count();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(built, 1);
  EXPECT_THAT(err, EndsWith("] only error 1\n"));
  base::initLogging({base::LOG_TO_FILE, temp.path()});
  EXPECT_TRUE(base::shouldLog(base::LOG_INFO));
}

TEST(LoggingErrorText, SystemErrorCodeToString) {
  EXPECT_EQ(base::systemErrorCodeToString(5), "Input/output error (0x5)");
  // EACCES is 13, printed as 0xD: the hex is upper case and not padded.
  EXPECT_EQ(base::systemErrorCodeToString(EACCES), "Permission denied (0xD)");
  // Unknown codes still get the system's text and the upper-case hex code.
  EXPECT_THAT(base::systemErrorCodeToString(0xABCD), EndsWith(" (0xABCD)"));
}

TEST(LoggingDeathTest, FatalAndFailedCheckStopTheProcess) {
  // The threadsafe style re-executes the test binary for each death check, so the threads started
  // by earlier tests do not affect the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(LOG(FATAL) << "fatal text", "FATAL logging_test.cpp:[0-9]+\\] fatal text");
  int* pointer = nullptr;
  // A failed check prints "Check failed: " plus the expression text, a period, and then the
  // streamed details.
  EXPECT_DEATH(CHECK(pointer) << "details", "Check failed: pointer\\. details");
  CHECK(true) << "never fails";
}

}  // namespace
