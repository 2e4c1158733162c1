// Whether a process with a given executable is running: the process snapshot
// walk of the Windows original, over /proc.
//
// Image names in the system's texts carry ".exe" ("X.exe"); Linux executables
// do not. executableNameFromImageName() is the one place that maps one to the
// other, and the comparison is of executable base names, exact and
// case-sensitive. A process's executable is the target of /proc/<pid>/exe
// (a " (deleted)" mark for a replaced file is ignored); where that link cannot
// be read (another user's process) the base name of its argv[0] stands in.
// Zombies and kernel threads have neither and never match.
//
// Pure functions of the process table; callable from any thread.
#pragma once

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

// True when a running process's executable base name equals
// executableNameFromImageName(|imageName|) exactly.
bool isProcessRunning(std::string_view imageName);

// The same walk over another proc root (a test seam).
bool isProcessRunningIn(const std::filesystem::path& procRoot, std::string_view imageName);

}  // namespace platform
