// The state directory: where this installation keeps machine-wide state that
// Windows would keep in the registry or the service control manager.
//
//   $XDG_STATE_HOME/zentriremotelite  when XDG_STATE_HOME is set (tests point
//                                     it at a temporary folder)
//   /var/lib/zentriremotelite         for root
//   ~/.local/state/zentriremotelite   for anyone else ($HOME, else the
//                                     password database's home)
//
// Relative values of XDG_STATE_HOME and HOME are ignored: they would name a
// different folder in every working directory.
//
// Any thread may call these. Errors are reported as values; nothing is logged.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// The state directory's path; it may not exist yet. Empty when no home
// folder can be found for a non-root user.
std::filesystem::path stateDirectory();

// This user's home folder: $HOME when set to an absolute path, else the
// password database's; empty when neither is known.
std::filesystem::path homeDirectory();

// Creates the state directory (and its parents) if missing; the directory
// itself is made owner-only (0700). Returns its path, or empty on failure.
std::filesystem::path ensureStateDirectory();

// Creates |dir| and its missing parents; a folder this call creates itself
// gets |mode|, an existing one is left as it is. True when |dir| is a
// directory afterwards.
bool createDirectories(const std::filesystem::path& dir, std::filesystem::perms mode);

}  // namespace platform
