#include "platform/service_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "platform/scoped_fd.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
// Where the started program reports a failed exec; closed by a good one.
constexpr int kReportFd = 3;

// Reads up to |size| bytes; fewer only at end of file. -1 on error.
ssize_t readFull(int fd, void* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void writeFull(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

// The grandchild between fork and exec: async-signal-safe calls only.
[[noreturn]] void execService(const char* path, char* const argv[], int nullFd, int logFd, int reportFd, int maxFd) {
  int64_t self = ::getpid();
  writeFull(reportFd, &self, sizeof self);
  int error = 0;
  ::setsid();
  // Lift every descriptor we keep above 0..3 before standard ones are replaced.
  int report = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
  int input = ::fcntl(nullFd, F_DUPFD, 10);
  int output = ::fcntl(logFd, F_DUPFD, 10);
  if (report < 0 || input < 0 || output < 0) {
    error = errno;
    if (report >= 0) writeFull(report, &error, sizeof error);
    ::_exit(127);
  }
  if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0 ||
      ::dup3(report, kReportFd, O_CLOEXEC) < 0) {
    error = errno;
    writeFull(report, &error, sizeof error);
    ::_exit(127);
  }
  if (::close_range(kReportFd + 1, ~0U, 0) != 0) {
    for (int fd = kReportFd + 1; fd < maxFd; ++fd) ::close(fd);
  }
  if (::chdir("/") != 0) {
    error = errno;
    writeFull(kReportFd, &error, sizeof error);
    ::_exit(127);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(path, argv);
  error = errno;
  writeFull(kReportFd, &error, sizeof error);
  ::_exit(127);
}

std::optional<std::string> readSmallFile(const fs::path& path) {
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string text(4096, '\0');
  ssize_t n = readFull(fd.get(), text.data(), text.size());
  if (n < 0) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

int startDetachedProcess(const std::string& binaryPath, const fs::path& logFile, const fs::path& oldLogFile,
                         ProcessIdentity* started) {
  if (binaryPath.empty() || binaryPath.front() != '/' || binaryPath.find('\0') != std::string::npos) return ENOENT;

  std::error_code ignored;
  if (fs::exists(logFile, ignored)) fs::rename(logFile, oldLogFile, ignored);
  ScopedFd log(::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!log.valid()) return errno;
  ScopedFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null.valid()) return errno;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  ScopedFd readEnd(fds[0]);
  ScopedFd writeEnd(fds[1]);

  std::string path = binaryPath;
  char* argv[] = {path.data(), nullptr};
  long openMax = ::sysconf(_SC_OPEN_MAX);
  int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

  // No handler of ours may run in the children before their exec.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t child = ::fork();
  if (child == 0) {
    pid_t grandchild = ::fork();
    if (grandchild == 0) execService(path.c_str(), argv, null.get(), log.get(), writeEnd.get(), maxFd);
    // The exit status carries fork's errno; 0 once the grandchild exists.
    ::_exit(grandchild > 0 ? 0 : (errno > 0 && errno < 256 ? errno : EAGAIN));
  }
  int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  writeEnd.reset();
  if (child < 0) return forkError;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (!WIFEXITED(status)) return ECHILD;
  if (WEXITSTATUS(status) != 0) return WEXITSTATUS(status);

  int64_t pid = 0;
  if (readFull(readEnd.get(), &pid, sizeof pid) != sizeof pid || pid <= 0) return ECHILD;
  int execError = 0;
  ssize_t n = readFull(readEnd.get(), &execError, sizeof execError);
  if (n < 0) return errno;
  if (n > 0) return execError > 0 ? execError : ENOEXEC;

  // The descriptor closed on exec: the program runs (or has already ended).
  // The start time is what later looks at the service compare; the exe is
  // what ran then, kept for the record.
  std::optional<ProcessIdentity> identity = readProcessIdentity(static_cast<pid_t>(pid));
  if (identity) {
    *started = *identity;
  } else {
    *started =
        ProcessIdentity{static_cast<pid_t>(pid), readProcessStartTime(static_cast<pid_t>(pid)).value_or(0), binaryPath};
  }
  return 0;
}

std::optional<uint64_t> readProcessStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::optional<std::string> stat = readSmallFile(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ...": comm may hold blanks and parentheses, so
  // fields are counted after the last ')'.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  std::string_view fields[20];
  size_t count = 0;
  while (count < 20) {
    size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    size_t end = rest.find(' ');
    fields[count++] = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (count < 20) return std::nullopt;
  std::string_view state = fields[0];  // field 3
  if (state.empty() || state == "Z" || state == "X" || state == "x") return std::nullopt;
  uint64_t startTime = 0;
  std::string_view text = fields[19];  // field 22
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), startTime);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return startTime;
}

std::optional<ProcessIdentity> readProcessIdentity(pid_t pid) {
  std::optional<uint64_t> startTime = readProcessStartTime(pid);
  if (!startTime) return std::nullopt;
  ProcessIdentity identity;
  identity.pid = pid;
  identity.startTime = *startTime;
  std::error_code linkError;
  std::string exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", linkError).string();
  if (linkError || exe.empty()) return std::nullopt;
  if (exe.ends_with(kDeletedMark)) exe.resize(exe.size() - kDeletedMark.size());
  identity.exe = std::move(exe);
  return identity;
}

bool isSameLiveProcess(const ProcessIdentity& identity) {
  // The pid and its start time tell one process from a later one with the
  // same pid; the executable does not, as a service may exec another program
  // (a wrapper script's interpreter hands over to the real binary).
  std::optional<uint64_t> startTime = readProcessStartTime(identity.pid);
  return startTime && *startTime == identity.startTime;
}

}  // namespace platform
