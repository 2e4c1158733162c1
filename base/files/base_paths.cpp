/*
 * Reads the executable's folder from /proc/self/exe once, keeps either that folder or an errno,
 * and hands a copy of the kept folder to every caller. A single flag makes sure the outcome is
 * logged once: a failure on the first call, a success on the first call made while a log file is
 * open.
 */
#include "base/files/base_paths.h"

#include <errno.h>

#include <atomic>
#include <optional>
#include <system_error>

#include "base/logging.h"
#include "platform/process_list.h"

namespace base {

namespace {

struct ExecutableDirectory {
  std::optional<std::filesystem::path> directory;
  int error = 0;
};

const ExecutableDirectory& executableDirectoryOnce() {
  // A function-local static: concurrent first calls wait for one reader.
  static const ExecutableDirectory result = [] {
    ExecutableDirectory found;
    std::error_code error;
    std::optional<std::filesystem::path> exe = platform::readExecutableLink("/proc/self/exe", error);
    if (exe && exe->is_absolute()) {
      found.directory = exe->parent_path();
    } else {
      // A link that reads without an error code but is missing or relative is recorded as ENOENT,
      // so the ERROR line still has an errno text to print.
      found.error = error ? error.value() : ENOENT;
    }
    return found;
  }();
  return result;
}

}  // namespace

bool executableDirectory(std::filesystem::path* directory) {
  const ExecutableDirectory& found = executableDirectoryOnce();
  static std::atomic<bool> logged{false};
  if (!found.directory) {
    if (!logged.exchange(true)) LOG_WITH_ERROR(ERROR, found.error) << "GetModuleFileNameW failed";
    return false;
  }
  // The relaxed load skips the exchange once the folder has been logged. A success seen before any
  // log file opens leaves the flag clear, so a later call can still log it.
  if (!logged.load(std::memory_order_relaxed) && !currentLogFilePath().empty() && !logged.exchange(true)) {
    LOG(INFO) << *found.directory;
  }
  // A null pointer lets a caller only test whether the folder is known.
  if (directory) *directory = *found.directory;
  return true;
}

}  // namespace base
