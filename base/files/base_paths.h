// The program's home directory: the folder holding the running executable.
//
// On Linux the executable's full file name comes from /proc/self/exe. The
// failure log line keeps the text the rest of the system knows it by
// ("GetModuleFileNameW failed"), with the errno text appended.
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
