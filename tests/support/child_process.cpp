/*
 * Starts a test's child process with fork and execv, follows it with non-blocking waitpid, and
 * ends it with a chosen signal and then SIGKILL if needed. running() is the only place that reaps
 * the child; it caches the raw waitpid status in status_, and waitForExit, stop and the destructor
 * all read the result from there. runCommand puts these together to run a command to its end, with
 * both output streams sent to a file in a scratch folder.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace test {

ChildProcess::ChildProcess(Options options) {
  if (options.argv.empty()) throw std::invalid_argument("ChildProcess needs argv");
  // These pointers point into the strings of options.argv, which stay alive in this frame until
  // execv replaces the process.
  std::vector<char*> argv;
  for (auto& arg : options.argv) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test that dies before its clean-up takes its children with it
    // (the signal comes when the creating thread ends: tests create them
    // on the thread that owns them).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent had already died before prctl took effect, the signal would never come, so the
    // child quits at once; 127 marks every failure before execv.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    for (const auto& [name, value] : options.extraEnv) setenv(name.c_str(), value.c_str(), 1);
    if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) _exit(127);
    if (!options.outputFile.empty()) {
      int fd = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    // Standard input comes from /dev/null, so the child never reads from or waits on the test's
    // terminal.
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) stop(SIGKILL, std::chrono::seconds(5));
}

bool ChildProcess::running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, 0 means the child is still running and pid_ means it ended; -1 from a failed
  // call also counts as not running.
  pid_t result = waitpid(pid_, &status, WNOHANG);
  if (result == pid_) {
    status_ = status;
    return false;
  }
  return result == 0;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds limit) {
  if (running()) {
    kill(pid_, signal);
    if (!waitForExit(limit)) {
      kill(pid_, SIGKILL);
      waitForExit(std::chrono::seconds(5));
    }
  }
  // -1 when no status was ever collected, for example when the child could not be reaped even
  // after SIGKILL.
  return status_.value_or(-1);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                         std::chrono::milliseconds limit) {
  TempDir scratch;
  auto output = scratch.path() / "output.txt";
  CommandResult result;
  ChildProcess child({argv, extraEnv, {}, output});
  auto status = child.waitForExit(limit);
  // On time-out the child is killed and exitCode stays -1, but its output so far is still
  // returned; a child that ended by a signal also leaves -1.
  if (!status) {
    child.stop(SIGKILL);
  } else if (WIFEXITED(*status)) {
    result.exitCode = WEXITSTATUS(*status);
  }
  std::ifstream in(output);
  std::ostringstream text;
  text << in.rdbuf();
  result.output = text.str();
  return result;
}

}  // namespace test
