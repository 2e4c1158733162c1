#include "platform/file_locations.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/paths.h"
#include "platform/process_list.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr char kUserFolderName[] = "zentriremotelite";
constexpr char kSocketFolderName[] = "run";
constexpr char kLogFolderName[] = "log";

fs::path configHome() {
  // Relative values are invalid by the base directory rules and are ignored.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config && fs::path(config).is_absolute()) {
    return fs::path(config);
  }
  fs::path home = homeDirectory();
  if (home.empty()) return {};
  return home / ".config";
}

std::string runningExecutableStem() {
  std::error_code error;
  std::optional<fs::path> exe = readExecutableLink("/proc/self/exe", error);
  return exe ? exe->stem().string() : std::string();
}

}  // namespace

FileLocations decideFileLocations(const fs::path& programDir, const LocationInputs& inputs) {
  FileLocations locations;
  locations.programDir = programDir;
  locations.installed = !inputs.isWritable(programDir) || inputs.fileExists(programDir / kInstalledMarkerName);
  if (!locations.installed) {
    locations.configRoot = programDir;
    locations.logRoot = programDir;
    locations.socketDir = programDir / kSocketFolderName;
    return locations;
  }
  if (!inputs.configHome.empty()) locations.configRoot = inputs.configHome / kUserFolderName;
  if (!inputs.stateDirectory.empty()) {
    locations.logRoot = inputs.stateDirectory;
    locations.socketDir = inputs.stateDirectory / kSocketFolderName;
  }
  locations.machineSettingsFile = inputs.machineSettingsFile;
  return locations;
}

LocationInputs systemLocationInputs() {
  LocationInputs inputs;
  inputs.isWritable = [](const fs::path& dir) {
    // The effective user's rights, as the files will be created with them.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    // Only a folder that is there and refuses this user is an installation;
    // a path that leads nowhere stays the program's own (and fails there).
    return errno != EACCES && errno != EPERM && errno != EROFS;
  };
  inputs.fileExists = [](const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
  };
  inputs.configHome = configHome();
  inputs.stateDirectory = stateDirectory();
  return inputs;
}

FileLocations fileLocations(const fs::path& programDir) {
  return decideFileLocations(programDir, systemLocationInputs());
}

fs::path prepareLogRoot(const FileLocations& locations, std::string_view exeStem) {
  if (!locations.installed || locations.logRoot.empty()) return locations.logRoot;
  std::string stem = exeStem.empty() ? runningExecutableStem() : std::string(exeStem);
  // A failure leaves the folder missing, which the log set-up takes as "no log".
  if (createDirectories(locations.logRoot, fs::perms::owner_all) &&
      createDirectories(locations.logRoot / kLogFolderName, fs::perms::owner_all) && !stem.empty()) {
    createDirectories(locations.logRoot / kLogFolderName / stem, fs::perms::owner_all);
  }
  return locations.logRoot;
}

bool ensureSocketDirectory(const FileLocations& locations) {
  if (locations.socketDir.empty()) return false;
  if (locations.installed && !createDirectories(locations.socketDir.parent_path(), fs::perms::owner_all)) return false;
  return createDirectories(locations.socketDir, fs::perms::owner_all);
}

}  // namespace platform
