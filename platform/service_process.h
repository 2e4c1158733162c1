// The processes of services: the detached start and the test whether a
// recorded pid is still the process that was started. Part of
// platform/service_manager (see its header for the behaviour).
//
// Callable from any thread. startDetachedProcess forks, so a caller in a
// threaded program gets a child that only runs async-signal-safe code before
// its exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// A process as started: the pid and its start time tell it from a later one
// with the same pid; the executable is what it ran when it was recorded (a
// program may exec another afterwards, so it is not compared).
struct ProcessIdentity {
  pid_t pid = 0;
  uint64_t startTime = 0;  // clock ticks after boot (/proc/<pid>/stat, field 22)
  std::string exe;         // /proc/<pid>/exe without a " (deleted)" mark
};

// Runs |binaryPath| (absolute; one argument, itself) detached in a session of
// its own, output appended to |logFile| after moving an existing one to
// |oldLogFile|. 0 with |*started| once the program has been executed; else
// the errno of what failed (ENOENT for a path that is not absolute, the
// exec's errno for a binary that cannot run).
int startDetachedProcess(const std::string& binaryPath, const std::filesystem::path& logFile,
                         const std::filesystem::path& oldLogFile, ProcessIdentity* started);

// The identity of the live process |pid|; nullopt when there is none, it is a
// zombie, or its /proc entries cannot be read.
std::optional<ProcessIdentity> readProcessIdentity(pid_t pid);

// The start time of the live process |pid|; nullopt when there is none or it
// is a zombie.
std::optional<uint64_t> readProcessStartTime(pid_t pid);

// True while |identity|'s pid names a live process with that start time,
// whatever it runs now.
bool isSameLiveProcess(const ProcessIdentity& identity);

}  // namespace platform
