// The process-wide log: one UTF-8 text line per statement, written to
// D/log/<exe stem>/<exe stem>-YYYYMMDD-HHMMSS.mmm.log (only when that folder
// already exists) and, by destination or severity, to standard error.
//
// Any thread may log at any time. initLogging() is called once by the entry
// point on the main thread before other threads exist.
//
//   LOG(INFO) << "text " << value;
//   PLOG(ERROR) << "open failed";          // appends ": <system text> (0x<errno>)"
//   LOG_WITH_ERROR(WARNING, code) << "…";  // the same with an explicit error code
//   CHECK(pointer) << "details";           // FATAL "Check failed: pointer. details"
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace base {

using LogSeverity = int;
constexpr LogSeverity LOG_INFO = 0;
constexpr LogSeverity LOG_WARNING = 1;
constexpr LogSeverity LOG_ERROR = 2;
constexpr LogSeverity LOG_FATAL = 3;

// Destination bit set.
constexpr uint32_t LOG_NONE = 0;
constexpr uint32_t LOG_TO_FILE = 1;
constexpr uint32_t LOG_TO_STDERR = 2;  // "debugger output" and standard error

struct LoggingSettings {
  uint32_t destination = LOG_TO_FILE;
  std::filesystem::path log_dir;
};

// Opens D/log/<stem>/<stem>-<date>-<time>.log below |settings.log_dir|.
// True when the destinations were set up (or the file destination is off).
bool initLogging(const LoggingSettings& settings);

// Whether a statement of |severity| is built and written at all.
bool shouldLog(LogSeverity severity);

// "<system text> (0x<CODE>)", for an errno value or a service manager code
// (platform/service_manager.h).
std::string systemErrorCodeToString(unsigned long code);

// The name written in a line for |severity| ("INFO" … "FATAL", else "UNKNOWN").
const char* logSeverityName(LogSeverity severity);

// Full path of the open log file; empty when none is open.
std::filesystem::path currentLogFilePath();

// One log statement; the line is written when the object is destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const char* file, int line, LogSeverity severity, unsigned long systemErrorCode);
  // A check statement: FATAL with "Check failed: <condition>. " as its start.
  LogMessage(const char* file, int line, const char* failedCondition);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

 private:
  void init(const char* file, int line);

  LogSeverity severity_;
  bool hasErrorCode_ = false;
  unsigned long errorCode_ = 0;
  int savedErrno_;
  std::ostringstream stream_;
};

// Swallows the stream expression when a statement is filtered out.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace base

// Wide text and paths streamed into a statement: UTF-16 is written as UTF-8,
// a null wide C string as "nullptr", a path in double quotes with '\' and '"'
// escaped.
std::ostream& operator<<(std::ostream& out, const std::u16string& text);
std::ostream& operator<<(std::ostream& out, std::u16string_view text);
std::ostream& operator<<(std::ostream& out, const char16_t* text);
std::ostream& operator<<(std::ostream& out, const std::filesystem::path& path);

#define ZR_LOG_SEVERITY_INFO ::base::LOG_INFO
#define ZR_LOG_SEVERITY_WARNING ::base::LOG_WARNING
#define ZR_LOG_SEVERITY_ERROR ::base::LOG_ERROR
#define ZR_LOG_SEVERITY_FATAL ::base::LOG_FATAL

#define ZR_LAZY_STREAM(stream, condition) !(condition) ? (void)0 : ::base::LogMessageVoidify() & (stream)

#define LOG(severity)                                                                         \
  ZR_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, ZR_LOG_SEVERITY_##severity).stream(), \
                 ::base::shouldLog(ZR_LOG_SEVERITY_##severity))

#define LOG_IF(severity, condition)                                                           \
  ZR_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, ZR_LOG_SEVERITY_##severity).stream(), \
                 (condition) && ::base::shouldLog(ZR_LOG_SEVERITY_##severity))

#define LOG_WITH_ERROR(severity, code)                                                                               \
  ZR_LAZY_STREAM(                                                                                                    \
      ::base::LogMessage(__FILE__, __LINE__, ZR_LOG_SEVERITY_##severity, static_cast<unsigned long>(code)).stream(), \
      ::base::shouldLog(ZR_LOG_SEVERITY_##severity))

// The error form with the errno value at the point the statement opens.
#define PLOG(severity) LOG_WITH_ERROR(severity, errno)

#define CHECK(condition) ZR_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, #condition).stream(), !(condition))

#ifdef NDEBUG
#define DCHECK(condition) ZR_LAZY_STREAM(::base::LogMessage(__FILE__, __LINE__, #condition).stream(), false)
#else
#define DCHECK(condition) CHECK(condition)
#endif
