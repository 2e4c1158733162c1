#include "app/entry.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "app/host_core.h"
#include "app/host_service_control.h"
#include "app/main_window/main_frame.h"
#include "app/ui_startup.h"
#include "base/files/base_paths.h"
#include "base/files/command_line.h"
#include "base/logging.h"
#include "platform/file_locations.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "platform/user_lock.h"
#include "ui/published_window.h"

namespace app {

namespace {

bool wakeRunningUi() { return ui::wakePublishedWindow(kMainWindowTitle).has_value(); }

// The lock lives beside the service registry: one UI per user and registry.
StartLock tryStartLock() {
  static platform::UserLock lock;  // held until the process ends
  std::filesystem::path dir = platform::ensureStateDirectory();
  if (dir.empty()) return StartLock::kUnavailable;
  switch (lock.tryAcquire(dir / "ui.lock")) {
    case platform::UserLock::Attempt::kAcquired:
      return StartLock::kOurs;
    case platform::UserLock::Attempt::kHeldElsewhere:
      return StartLock::kHeldByAnotherStart;
    case platform::UserLock::Attempt::kFailed:
      break;
  }
  return StartLock::kUnavailable;
}

// The host service stays with the process that starts it (it ends itself
// once that pid is gone), so a UI that dies uncleanly leaves no service
// behind. Only the pid travels, through the environment the service manager
// hands on.
void letTheHostServiceWatchThisProcess() {
  ::setenv(kHostServiceWatchPidVariable, std::to_string(::getpid()).c_str(), 1);
}

}  // namespace

EntryHooks defaultEntryHooks() {
  EntryHooks hooks;
  hooks.executableDirectory = [](std::filesystem::path* dir) { return base::executableDirectory(dir); };
  hooks.tryStartLock = tryStartLock;
  hooks.isProcessRunning = [](std::string_view imageName) { return platform::isProcessRunning(imageName); };
  hooks.stopStaleHostService = stopHostService;
  hooks.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
  hooks.runDesktopAgent = runDesktopAgent;
  hooks.wakeRunningUi = wakeRunningUi;
  hooks.runUiRole = [] {
    // Before any thread exists: the environment is changed here only.
    letTheHostServiceWatchThisProcess();
    return runUiRole(defaultUiStartupHooks());
  };
  return hooks;
}

int runEntry(int argc, const char* const* argv, const EntryHooks& hooks) {
  std::filesystem::path programDirectory;
  if (!hooks.executableDirectory(&programDirectory)) return kExitNoExecutableDirectory;

  // Step 3 wrote the folder to the debugger output; Linux has none.

  base::LoggingSettings settings;
  settings.destination = base::LOG_TO_FILE;
  // D/log, or the user's own log folder when D is installed read-only.
  settings.log_dir = platform::prepareLogRoot(platform::fileLocations(programDirectory));
  if (!settings.log_dir.empty()) base::initLogging(settings);  // without a log folder start-up goes on unlogged

  base::CommandLine commandLine = base::CommandLine::fromLocal8Bit(argc, argv);
  std::u16string processType = commandLine.switchValue(kProcessTypeSwitch);
  LOG(INFO) << "processType: " << processType;
  LOG(INFO) << "cmd string: " << commandLine.commandLineString(false)
            << ", cmd arguments:" << commandLine.argumentsString(false);

  if (processType == kDesktopAgentProcessType) {
    hooks.runDesktopAgent(programDirectory);
    return kExitDesktopAgentDone;
  }

  // The check and the service's start are one step per user: two starts at
  // the same moment give one window, and the later start wakes it.
  // A window that takes each wake-up's full wait must not stretch the rounds.
  const auto giveUp = std::chrono::steady_clock::now() + kWakeUpRounds * kWakeUpRoundPause;
  for (int round = 0;; ++round) {
    StartLock lock = hooks.tryStartLock();
    if (lock == StartLock::kUnavailable) {
      LOG(WARNING) << "this user's start lock cannot be taken; starting without it";
      break;
    }
    if (lock == StartLock::kOurs) break;
    if (round == 0) LOG(INFO) << "another UI instance runs (its start lock is held); waking it and exiting";
    if (hooks.wakeRunningUi()) return kExitAnotherInstance;
    if (round + 1 == kWakeUpRounds || std::chrono::steady_clock::now() >= giveUp) {
      LOG(WARNING) << "the other UI instance showed no window to wake; exiting";
      return kExitAnotherInstance;
    }
    hooks.pause(kWakeUpRoundPause);
  }

  if (hooks.isProcessRunning(kHostServiceImageName)) {
    if (hooks.wakeRunningUi()) {
      LOG(INFO) << "another UI instance runs (" << kHostServiceImageName << " found); woken, exiting";
      return kExitAnotherInstance;
    }
    // No UI of this user owns it: it was left by one that ended uncleanly
    // (killed, crashed). Leaving it would turn every later start away.
    LOG(WARNING) << kHostServiceImageName << " runs without a UI window to wake; stopping it and starting afresh";
    hooks.stopStaleHostService();
  }

  return hooks.runUiRole();
}

}  // namespace app
