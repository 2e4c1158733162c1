#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr const char kStateFolderName[] = "zentriremotelite";

}  // namespace

fs::path homeDirectory() {
  // A relative HOME would put the user's files below whatever folder the
  // program was started in; it is ignored like a relative XDG variable.
  if (const char* home = std::getenv("HOME"); home && *home && fs::path(home).is_absolute()) return fs::path(home);
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      *result->pw_dir) {
    return fs::path(result->pw_dir);
  }
  return {};
}

fs::path stateDirectory() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state && fs::path(state).is_absolute()) {
    return fs::path(state) / kStateFolderName;
  }
  if (::geteuid() == 0) return fs::path("/var/lib") / kStateFolderName;
  fs::path home = homeDirectory();
  if (home.empty()) return {};
  return home / ".local" / "state" / kStateFolderName;
}

bool createDirectories(const fs::path& dir, fs::perms mode) {
  if (dir.empty()) return false;
  std::error_code error;
  if (fs::is_directory(dir, error)) return true;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !fs::is_directory(parent, error)) {
    // Intermediate folders get ordinary permissions, as mkdir -p gives them.
    fs::create_directories(parent, error);
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) == 0) {
    ::chmod(dir.c_str(), static_cast<mode_t>(mode));  // mkdir's mode is filtered by the umask
    return true;
  }
  return errno == EEXIST && fs::is_directory(dir, error);
}

fs::path ensureStateDirectory() {
  fs::path dir = stateDirectory();
  if (!createDirectories(dir, fs::perms::owner_all)) return {};
  return dir;
}

}  // namespace platform
