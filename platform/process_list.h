// Whether a process with a given executable is running: the process snapshot
// walk of the Windows original, over /proc.
//
// Image names in the system's texts carry ".exe" ("X.exe"); Linux executables
// do not. executableNameFromImageName() is the one place that maps one to the
// other, and the comparison is of executable base names, exact and
// case-sensitive. Only this user's processes count (the real uid of
// /proc/<pid>/status equals ours): another user's program never makes this
// user's start a second one. A process's executable is the target of
// /proc/<pid>/exe (a " (deleted)" mark for a replaced file is ignored); a
// process whose link cannot be read never matches, as argv[0] is whatever its
// starter chose (`exec -a NAME`). Zombies and kernel threads have no link.
//
// Pure functions of the process table; callable from any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// The executable a /proc/<pid>/exe link (|exeLink|) names, without the
// " (deleted)" mark the kernel appends once that file was replaced or
// removed; nullopt with |error| set when the link cannot be read.
std::optional<std::filesystem::path> readExecutableLink(const std::filesystem::path& exeLink, std::error_code& error);

// "X.exe" -> "X"; a name without the ".exe" ending is returned unchanged.
std::string executableNameFromImageName(std::string_view imageName);

// True when a running process of this user (real uid) has an executable
// whose base name equals executableNameFromImageName(|imageName|) exactly.
bool isProcessRunning(std::string_view imageName);

// The same walk over another proc root, for the processes whose real uid is
// |uid| (a test seam).
bool isProcessRunningIn(const std::filesystem::path& procRoot, std::string_view imageName, uid_t uid);

}  // namespace platform
