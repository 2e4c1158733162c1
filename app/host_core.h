// The desktop-agent library's contract: libZentriRemote_Host_Core.so in the
// program directory exports the C symbol desktopAgentMain. The companion
// loads it at run time (dlopen) in the desktop-agent role and calls it on the
// main thread with argc 0, argv null and message_loop null; the call runs the
// whole role and returns when it is over.
//
// The library is loaded into the companion's process and may log through the
// companion's base/logging (the executable exports its symbols for it).
#pragma once

#include <filesystem>

namespace base {
class MessageLoop;
}

extern "C" void desktopAgentMain(int argc, const char* const* argv, base::MessageLoop* message_loop);

namespace app {

using DesktopAgentMainFunction = void (*)(int argc, const char* const* argv, base::MessageLoop* message_loop);

inline constexpr char kHostCoreLibraryFileName[] = "libZentriRemote_Host_Core.so";
inline constexpr char kDesktopAgentMainSymbol[] = "desktopAgentMain";

// Loads the library from |programDirectory| and runs desktopAgentMain on the
// calling thread. False (after an ERROR line) when the library or its entry
// point cannot be loaded. The library stays loaded until the process ends.
bool runDesktopAgent(const std::filesystem::path& programDirectory);

}  // namespace app
