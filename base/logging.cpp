// Linux meanings of the Windows facilities the log uses:
// - "debugger output" has no Linux counterpart: destination bit 2 writes to
//   standard error only;
// - the log file is opened in binary mode, so lines end with "\n" alone;
// - the thread id is the kernel's thread id (gettid);
// - a FATAL statement ends the process with abort() (SIGABRT, core dump where
//   enabled) after its line is written;
// - the system error text is strerror_r's, and a code is an errno value;
//   the service manager's own codes (1056, 1060 ...), which no errno reaches,
//   keep their Windows texts.
#include "base/logging.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/files/local_time.h"
#include "base/files/string_util.h"
#include "platform/process_list.h"
#include "platform/service_errors.h"

namespace base {

namespace {

constexpr LogSeverity kMinimumSeverity = LOG_INFO;

std::atomic<uint32_t> g_destination{LOG_TO_FILE};

// Guards the file and its path.
std::mutex& fileMutex() {
  static std::mutex mutex;
  return mutex;
}
FILE* g_file = nullptr;
std::filesystem::path g_filePath;

long currentThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

// The running executable's file name without its extension. An executable
// replaced while it runs (an update) reads back with the kernel's
// " (deleted)" mark, which must not end up in the log folder's name.
std::string executableStem() {
  std::error_code error;
  std::optional<std::filesystem::path> exe = platform::readExecutableLink("/proc/self/exe", error);
  if (!exe) return {};
  return exe->stem().string();
}

void writeToStderr(const std::string& text) {
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

}  // namespace

bool initLogging(const LoggingSettings& settings) {
  std::string stem = executableStem();
  {
    std::lock_guard<std::mutex> lock(fileMutex());
    if (g_file) {
      fclose(g_file);
      g_file = nullptr;
    }
    g_filePath.clear();
  }
  g_destination.store(settings.destination, std::memory_order_relaxed);
  if (!(settings.destination & LOG_TO_FILE)) return true;

  std::filesystem::path dir = settings.log_dir / "log" / stem;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, error))) {
    LOG(INFO) << "initLoggingImpl: " << dir << " not exists ";
    return false;
  }

  LocalTime now = localTimeNow();
  std::string name = stem + stringPrintf("-%04d%02d%02d-%02d%02d%02d.%03d.log", now.year, now.month, now.day, now.hour,
                                         now.minute, now.second, now.millisecond);
  std::filesystem::path path = dir / name;
  {
    std::lock_guard<std::mutex> lock(fileMutex());
    g_file = fopen(path.c_str(), "wbe");
    if (!g_file) return false;
    g_filePath = path;
  }
  LOG(INFO) << "Logging file: " << path.string();
  return true;
}

bool shouldLog(LogSeverity severity) {
  if (severity < kMinimumSeverity) return false;
  if (g_destination.load(std::memory_order_relaxed) != LOG_NONE) return true;
  return severity >= LOG_ERROR;
}

std::string systemErrorCodeToString(unsigned long code) {
  if (code <= UINT32_MAX) {
    if (const char* text = platform::serviceErrorMessage(static_cast<platform::ServiceError>(code))) {
      return text + stringPrintf(" (0x%lX)", code);
    }
  }
  char buffer[256];
  int savedErrno = errno;
  errno = 0;
  const char* text = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
  int lookupError = errno;
  errno = savedErrno;
  std::string message = (text && *text) ? collapseWhitespace(std::string_view(text), true) : std::string();
  if (message.empty()) {
    return stringPrintf("Error (0x%lX) while retrieving error. (0x%lX)", static_cast<unsigned long>(lookupError), code);
  }
  return message + stringPrintf(" (0x%lX)", code);
}

const char* logSeverityName(LogSeverity severity) {
  switch (severity) {
    case LOG_INFO:
      return "INFO";
    case LOG_WARNING:
      return "WARNING";
    case LOG_ERROR:
      return "ERROR";
    case LOG_FATAL:
      return "FATAL";
    default:
      return "UNKNOWN";
  }
}

std::filesystem::path currentLogFilePath() {
  std::lock_guard<std::mutex> lock(fileMutex());
  return g_filePath;
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity) : severity_(severity) { init(file, line); }

LogMessage::LogMessage(const char* file, int line, LogSeverity severity, unsigned long systemErrorCode)
    : severity_(severity), hasErrorCode_(true), errorCode_(systemErrorCode) {
  init(file, line);
}

LogMessage::LogMessage(const char* file, int line, const char* failedCondition) : severity_(LOG_FATAL) {
  init(file, line);
  stream_ << "Check failed: " << failedCondition << ". ";
}

void LogMessage::init(const char* file, int line) {
  savedErrno_ = errno;
  errno = 0;
  std::string_view name = file ? file : "";
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  LocalTime now = localTimeNow();
  stream_ << stringPrintf("%02d:%02d:%02d.%03d %ld ", now.hour, now.minute, now.second, now.millisecond,
                          currentThreadId())
          << logSeverityName(severity_) << ' ' << name << ':' << line << "] ";
}

LogMessage::~LogMessage() {
  if (hasErrorCode_) stream_ << ": " << systemErrorCodeToString(errorCode_);
  stream_ << '\n';
  std::string text = stream_.str();

  uint32_t destination = g_destination.load(std::memory_order_relaxed);
  if ((destination & LOG_TO_STDERR) || severity_ == LOG_ERROR || severity_ == LOG_FATAL) writeToStderr(text);
  if (destination & LOG_TO_FILE) {
    std::lock_guard<std::mutex> lock(fileMutex());
    if (g_file) {
      fwrite(text.data(), 1, text.size(), g_file);
      fflush(g_file);
    }
  }
  if (severity_ == LOG_FATAL) abort();
  errno = savedErrno_;
}

}  // namespace base

std::ostream& operator<<(std::ostream& out, const std::u16string& text) { return out << base::utf8FromUtf16(text); }

std::ostream& operator<<(std::ostream& out, std::u16string_view text) { return out << base::utf8FromUtf16(text); }

std::ostream& operator<<(std::ostream& out, const char16_t* text) {
  if (!text) return out << "nullptr";
  return out << base::utf8FromUtf16(text);
}

std::ostream& operator<<(std::ostream& out, const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string quoted;
  quoted.reserve(native.size() + 2);
  quoted.push_back('"');
  for (char c : native) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return out << quoted;
}
