// The process entry: the start-up sequence shared by both roles and the role
// switch. main() hands its arguments to runEntry() and returns its result.
//
//   1-2. find the executable's folder D (exit 0 when it cannot be found);
//   3.   "debugger output" of D: no Linux meaning, nothing is written;
//   4.   open the log in D/log/ZentriRemoteLite/ (only if that folder exists;
//        an installed D logs to the user's folder, platform/file_locations.h);
//   5-6. parse the command line, log "processType: " and the command line;
//   7.   --process_type=zentriremote_desktop (value compared case-sensitively):
//        run the desktop agent from libZentriRemote_Host_Core.so, exit 1;
//   8.   this user's start lock (<state directory>/ui.lock, held for the UI
//        role's whole life) held by another process means another UI of
//        this user runs or is starting: wake its window (retrying while it
//        starts, or taking the lock over should that process end), exit 1.
//        With the lock ours, the Lite host service (kHostServiceImageName,
//        a process of this user) running belongs to no UI unless a window
//        answers the wake-up (a UI that runs without the lock): then exit 1;
//        otherwise it is left over from a UI that ended uncleanly, and it is
//        stopped before the UI role starts, so the user is never locked out;
//   9.   otherwise the UI role's own exit code.
//
// Runs on the main thread. The outside effects are hooks so tests can drive
// every branch in-process; defaultEntryHooks() gives the real ones.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

namespace app {

inline constexpr std::u16string_view kProcessTypeSwitch = u"process_type";
inline constexpr std::u16string_view kDesktopAgentProcessType = u"zentriremote_desktop";

inline constexpr int kExitNoExecutableDirectory = 0;
inline constexpr int kExitDesktopAgentDone = 1;
inline constexpr int kExitAnotherInstance = 1;

// How long a second start waits for the first one's window: the first may be
// installing and starting the host service. At most this many rounds, and no
// longer than their pauses add up to (a wake-up may wait for an answer).
inline constexpr int kWakeUpRounds = 150;
inline constexpr std::chrono::milliseconds kWakeUpRoundPause{200};

enum class StartLock {
  kOurs,                // held by this process until it ends
  kHeldByAnotherStart,  // another UI of this user runs or is starting
  kUnavailable,         // cannot be taken (no state directory): start without it
};

struct EntryHooks {
  // base::executableDirectory.
  std::function<bool(std::filesystem::path*)> executableDirectory;
  // One attempt at this user's start lock, without waiting; kOurs keeps it
  // for the rest of the process.
  std::function<StartLock()> tryStartLock;
  // platform::isProcessRunning.
  std::function<bool(std::string_view imageName)> isProcessRunning;
  // Stops this user's host service left running without its UI
  // (app::stopHostService).
  std::function<void()> stopStaleHostService;
  // Waits between two wake-up attempts.
  std::function<void(std::chrono::milliseconds)> pause;
  // Runs the desktop-agent role to its end; false when it could not start.
  std::function<bool(const std::filesystem::path& programDirectory)> runDesktopAgent;
  // Finds the running UI's window (published under kMainWindowTitle) and
  // sends it base::UM_WAKE_UP, waiting until it is handled; false when none
  // was found.
  std::function<bool()> wakeRunningUi;
  // The UI role to its end; its result is the process's exit code.
  std::function<int()> runUiRole;
};

// The real hooks: the wake-up through ui::wakePublishedWindow, the UI role
// of app/ui_startup.h.
EntryHooks defaultEntryHooks();

// The whole start-up sequence; returns the process's exit code.
int runEntry(int argc, const char* const* argv, const EntryHooks& hooks);

}  // namespace app
