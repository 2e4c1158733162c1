// Where the files the program keeps "in its folder" D really live.
//
// A *portable* program (D writable by this user: an unpacked folder, the build
// tree, the tests) keeps everything in D, as the program has always done:
//   D/config.ini, D/config/setting.cfg   settings
//   D/log/<exe stem>/                    logs, only when the folder exists
//   D/run/kelpa.*                        the host service's sockets
//
// An *installed* program keeps them in the user's own folders instead:
//   <config home>/zentriremotelite/config.ini and .../config/setting.cfg,
//       where <config home> is $XDG_CONFIG_HOME when it is an absolute path,
//       else ~/.config
//   <state directory>/log/<exe stem>/    made 0700 by prepareLogRoot()
//   <state directory>/run/kelpa.*        made 0700 by ensureSocketDirectory()
// and takes the [Cloud] section from the machine's settings file
// /etc/zentriremotelite/setting.cfg when the user's file has none (the
// settings store decides how; see settings/settings.h).
//
// D counts as installed when it is a folder this user cannot write to (a
// path that does not lead to a folder is left as the program's own), or when
// it holds the marker file "INSTALLED" that the install step lays down: root
// can write anywhere, and an installed program run as root must not write
// below /opt either (the package manager could then no longer remove the
// folder).
//
// The sockets live in the state directory rather than in $XDG_RUNTIME_DIR:
// the companion and the host service it starts must agree on the folder, and
// on machines without a session manager XDG_RUNTIME_DIR is often unset or
// differs between a terminal and the desktop. The state directory is also
// where the service registry lives, so one rule places both. The host service
// is started by the companion and inherits its environment, so both ends work
// the folder out alike.
//
// A user without a home folder (and not root) has no user folders: an
// installed program then gets empty paths for them and runs on defaults,
// without a log and without sockets.
//
// Pure functions of their inputs and the file system; callable from any
// thread. Errors are reported as values; nothing is logged.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

// The name of the marker file an installation lays down in D.
inline constexpr char kInstalledMarkerName[] = "INSTALLED";
// The machine-wide settings file of an installed program.
inline constexpr char kMachineSettingsFile[] = "/etc/zentriremotelite/setting.cfg";

struct FileLocations {
  std::filesystem::path programDir;  // D: the executables and libraries
  bool installed = false;
  // The folder that holds config.ini and config/ (D when portable).
  std::filesystem::path configRoot;
  // The folder whose log/<exe stem>/ holds the log files (D when portable).
  std::filesystem::path logRoot;
  // The folder of the host service's sockets (D/run when portable).
  std::filesystem::path socketDir;
  // The machine's settings file; empty when portable (a portable program
  // reads nothing outside D).
  std::filesystem::path machineSettingsFile;
};

// What the decision looks at, so tests can give any answer.
struct LocationInputs {
  // Whether this user may create files in a folder; false only when the
  // folder is there and refuses this user.
  std::function<bool(const std::filesystem::path& dir)> isWritable;
  // Whether a file exists (the installed marker).
  std::function<bool(const std::filesystem::path& file)> fileExists;
  // $XDG_CONFIG_HOME or ~/.config; empty when neither is known.
  std::filesystem::path configHome;
  // The state directory (platform/paths.h); empty when unknown.
  std::filesystem::path stateDirectory;
  std::filesystem::path machineSettingsFile = kMachineSettingsFile;
};

// The decision itself.
FileLocations decideFileLocations(const std::filesystem::path& programDir, const LocationInputs& inputs);

// The inputs of this process: access(2) for this user, the environment and
// the password database.
LocationInputs systemLocationInputs();

// decideFileLocations(|programDir|, systemLocationInputs()).
FileLocations fileLocations(const std::filesystem::path& programDir);

// The folder to hand to the log set-up as its log directory (the logs land in
// <it>/log/<exe stem>/). For an installed program the folders log/ and
// log/<exe stem>/ are created owner-only (0700), along with the state
// directory; a portable program's log folder is never created (no folder, no
// log). |exeStem| empty means the running executable's. Empty when there is
// no folder for the logs at all.
std::filesystem::path prepareLogRoot(const FileLocations& locations, std::string_view exeStem = {});

// Creates the socket folder owner-only (0700), and for an installed program
// the state directory above it (0700). True when it is a folder afterwards.
bool ensureSocketDirectory(const FileLocations& locations);

}  // namespace platform
