#include "base/files/base_paths.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include "base/logging.h"

namespace base {

bool executableDirectory(std::filesystem::path* directory) {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
    int error = (length < 0) ? errno : ENAMETOOLONG;
    LOG_WITH_ERROR(ERROR, error) << "GetModuleFileNameW failed";
    return false;
  }
  std::filesystem::path exe(std::string(buffer, static_cast<size_t>(length)));
  std::filesystem::path dir = exe.parent_path();
  LOG(INFO) << dir;
  if (directory) *directory = dir;
  return true;
}

}  // namespace base
