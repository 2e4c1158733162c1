// The program's home directory: the folder holding the running executable.
//
// On Linux the executable's full file name comes from /proc/self/exe, without
// the " (deleted)" mark the kernel adds once the file on disk was replaced (an
// update under a running program must not move its home). The answer cannot
// change while the process runs, so it is worked out once and kept; callers
// that ask again (a link reconnecting every second) cost no system call and
// add no log line. The directory is logged at INFO once, by the first call
// made while a log file is open (the entry point asks before it opens one).
// A failure is kept as well and logged at ERROR by the first call only
// (errors also reach standard error, log file or not), with the text the rest
// of the system knows it by ("GetModuleFileNameW failed") and the errno text.
//
// Callable from any thread.
#pragma once

#include <filesystem>

namespace base {

// Sets |*directory| to the running executable's folder (the root for an
// executable at the root) and returns true; on failure logs at ERROR and
// returns false, leaving |*directory| unchanged.
bool executableDirectory(std::filesystem::path* directory);

}  // namespace base
