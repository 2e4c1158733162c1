// A child process started by a test (a server, a stand-in or the program
// itself). Owned by the test; stopped by its pid when the object goes, and
// killed by the kernel should the thread that created it end first (a test
// that dies leaves no server behind).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;  // argv[0] is the executable's path
    std::map<std::string, std::string> extraEnv;
    std::filesystem::path workingDir;  // empty: the test's own
    std::filesystem::path outputFile;  // empty: standard output and error are kept
  };

  explicit ChildProcess(Options options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends |signal| (SIGTERM by default) and waits up to |limit|; then SIGKILL.
  // Returns the exit status as waitpid gives it.
  int stop(int signal = 15, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits for the process to end by itself; nullopt on time-out (still running).
  std::optional<int> waitForExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end and returns its exit code (-1 when it could not
// start or did not end in time) and what it printed on both streams.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace test
