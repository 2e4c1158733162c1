// The process entry: the start-up sequence shared by both roles and the role
// switch. main() hands its arguments to runEntry() and returns its result.
//
//   1-2. find the executable's folder D (exit 0 when it cannot be found);
//   3.   "debugger output" of D: no Linux meaning, nothing is written;
//   4.   open the log in D/log/ZentriRemoteLite/ (only if that folder exists);
//   5-6. parse the command line, log "processType: " and the command line;
//   7.   --process_type=zentriremote_desktop (value compared case-sensitively):
//        run the desktop agent from libZentriRemote_Host_Core.so, exit 1;
//   8.   the Lite host service running means another UI runs: wake it, exit 1;
//   9.   otherwise the UI role's own exit code.
//
// Runs on the main thread. The outside effects are hooks so tests can drive
// every branch in-process; defaultEntryHooks() gives the real ones.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace app {

inline constexpr std::u16string_view kProcessTypeSwitch = u"process_type";
inline constexpr std::u16string_view kDesktopAgentProcessType = u"zentriremote_desktop";
inline constexpr std::string_view kLiteHostServiceImageName = "ZentriRemoteLite_Host_Service.exe";
inline constexpr std::string_view kMainWindowTitle = "赞特远控_Lite";

inline constexpr int kExitNoExecutableDirectory = 0;
inline constexpr int kExitDesktopAgentDone = 1;
inline constexpr int kExitAnotherInstance = 1;
inline constexpr int kExitUiStartFailed = 0;

struct EntryHooks {
  // base::executableDirectory.
  std::function<bool(std::filesystem::path*)> executableDirectory;
  // platform::isProcessRunning.
  std::function<bool(std::string_view imageName)> isProcessRunning;
  // Runs the desktop-agent role to its end; false when it could not start.
  std::function<bool(const std::filesystem::path& programDirectory)> runDesktopAgent;
  // Finds the running UI's window (kMainWindowTitle) and sends it
  // base::UM_WAKE_UP, waiting until it is handled; false when none was found.
  std::function<bool()> wakeRunningUi;
  // The UI role to its end; its result is the process's exit code.
  std::function<int()> runUiRole;
};

// The real hooks. Until the UI role exists in this build, the wake-up finds
// no window and the UI role installs the toolkit's screen size for the cloud's
// reports, logs that it is not available and ends with the start-up failure
// code 0.
EntryHooks defaultEntryHooks();

// The whole start-up sequence; returns the process's exit code.
int runEntry(int argc, const char* const* argv, const EntryHooks& hooks);

}  // namespace app
