#include "app/entry.h"

#include "app/host_core.h"
#include "base/files/base_paths.h"
#include "base/files/command_line.h"
#include "base/logging.h"
#include "cloud/system_info.h"
#include "platform/process_list.h"
#include "ui/screen_info.h"

namespace app {

namespace {

bool wakeRunningUiUnavailable() {
  LOG(WARNING) << "wake-up of the running UI is not available in this build: no window to raise";
  return false;
}

int runUiRoleUnavailable() {
  LOG(ERROR) << "runUiRole: the UI role is not available in this build yet; exiting";
  return kExitUiStartFailed;
}

}  // namespace

int runUiRole() {
  // The cloud's reports describe the screen the toolkit sees.
  cloud::setScreenInfoSource(ui::primaryScreenSizeText);
  return runUiRoleUnavailable();
}

EntryHooks defaultEntryHooks() {
  EntryHooks hooks;
  hooks.executableDirectory = [](std::filesystem::path* dir) { return base::executableDirectory(dir); };
  hooks.isProcessRunning = [](std::string_view imageName) { return platform::isProcessRunning(imageName); };
  hooks.runDesktopAgent = runDesktopAgent;
  hooks.wakeRunningUi = wakeRunningUiUnavailable;
  hooks.runUiRole = runUiRole;
  return hooks;
}

int runEntry(int argc, const char* const* argv, const EntryHooks& hooks) {
  std::filesystem::path programDirectory;
  if (!hooks.executableDirectory(&programDirectory)) return kExitNoExecutableDirectory;

  // Step 3 wrote the folder to the debugger output; Linux has none.

  base::LoggingSettings settings;
  settings.destination = base::LOG_TO_FILE;
  settings.log_dir = programDirectory;
  base::initLogging(settings);  // without a log folder start-up goes on unlogged

  base::CommandLine commandLine = base::CommandLine::fromLocal8Bit(argc, argv);
  std::u16string processType = commandLine.switchValue(kProcessTypeSwitch);
  LOG(INFO) << "processType: " << processType;
  LOG(INFO) << "cmd string: " << commandLine.commandLineString(false)
            << ", cmd arguments:" << commandLine.argumentsString(false);

  if (processType == kDesktopAgentProcessType) {
    hooks.runDesktopAgent(programDirectory);
    return kExitDesktopAgentDone;
  }

  if (hooks.isProcessRunning(kLiteHostServiceImageName)) {
    LOG(INFO) << "another UI instance runs (" << kLiteHostServiceImageName << " found); waking it and exiting";
    hooks.wakeRunningUi();
    return kExitAnotherInstance;
  }

  return hooks.runUiRole();
}

}  // namespace app
