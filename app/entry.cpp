#include "app/entry.h"

#include "app/host_core.h"
#include "app/host_service_control.h"
#include "app/main_window/main_frame.h"
#include "app/ui_startup.h"
#include "base/files/base_paths.h"
#include "base/files/command_line.h"
#include "base/logging.h"
#include "platform/file_locations.h"
#include "platform/process_list.h"
#include "ui/published_window.h"

namespace app {

namespace {

bool wakeRunningUi() {
  if (ui::wakePublishedWindow(kMainWindowTitle)) return true;
  LOG(INFO) << "no running UI window answered the wake-up";
  return false;
}

}  // namespace

EntryHooks defaultEntryHooks() {
  EntryHooks hooks;
  hooks.executableDirectory = [](std::filesystem::path* dir) { return base::executableDirectory(dir); };
  hooks.isProcessRunning = [](std::string_view imageName) { return platform::isProcessRunning(imageName); };
  hooks.runDesktopAgent = runDesktopAgent;
  hooks.wakeRunningUi = wakeRunningUi;
  hooks.runUiRole = [] { return runUiRole(defaultUiStartupHooks()); };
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

  if (hooks.isProcessRunning(kHostServiceImageName)) {
    LOG(INFO) << "another UI instance runs (" << kHostServiceImageName << " found); waking it and exiting";
    hooks.wakeRunningUi();
    return kExitAnotherInstance;
  }

  return hooks.runUiRole();
}

}  // namespace app
