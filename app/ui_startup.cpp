#include "app/ui_startup.h"

#include <cstdlib>
#include <utility>

#include "app/host_service_control.h"
#include "app/main_window/main_frame.h"
#include "base/logging.h"
#include "cloud/system_info.h"
#include "dialogs/message_box.h"
#include "platform/process_list.h"
#include "platform/resources.h"
#include "ui/application.h"
#include "ui/published_window.h"
#include "ui/screen_info.h"
#include "ui/skin.h"

namespace app {

namespace {

constexpr std::uint32_t kMainWindowStyle = ui::kMainWindowStyle;
constexpr std::uint32_t kMainWindowExStyle = ui::kMainWindowExStyle;
constexpr std::uint32_t kErrorBoxStyle = ui::kDialogBoxStyle;

// Shown modally until the user closes it.
void showStartupErrorBox(const char* text) {
  LOG(ERROR) << "UI start-up failed: " << text;
  dialogs::setUseCopyTipLayout(false);
  dialogs::CMessageBox box;
  if (!box.create(0, "MessageBox", kErrorBoxStyle, 0, 0, 0, 400, 200)) {
    LOG(ERROR) << "the start-up error box could not be shown";
    return;
  }
  box.setup(text, "温馨提示", 0, "好的");
  box.centerWindow();
  box.showModal();
}

// The host service must not outlive the UI. A process that leaves through
// exit() while the UI runs (Qt does so when the display connection breaks)
// skips the UI role's own shutdown; this stops the service on that way out.
std::function<void()>* g_stopAtExit = nullptr;  // main thread only

void stopHostServiceAtExit() {
  if (!g_stopAtExit) return;
  LOG(WARNING) << "the program exits without its shutdown; the host service is stopped";
  std::function<void()> stop = std::move(*g_stopAtExit);
  g_stopAtExit = nullptr;
  stop();
}

class StopServiceAtExit {
 public:
  explicit StopServiceAtExit(const std::function<void()>& stop) : stop_(stop) {
    static const bool registered = std::atexit(stopHostServiceAtExit) == 0;
    if (registered) g_stopAtExit = &stop_;
  }
  ~StopServiceAtExit() {
    if (g_stopAtExit == &stop_) g_stopAtExit = nullptr;
  }
  StopServiceAtExit(const StopServiceAtExit&) = delete;
  StopServiceAtExit& operator=(const StopServiceAtExit&) = delete;

 private:
  std::function<void()> stop_;
};

}  // namespace

bool loadSkin() {
  // The toolkit keeps its own copy of the archive for the whole process.
  std::span<const std::byte> archive = platform::findResource(platform::kSkinResourceType, platform::kSkinResourceId);
  if (archive.empty()) return false;
  return ui::setSkinZip(archive.data(), archive.size());
}

UiStartupHooks defaultUiStartupHooks() {
  UiStartupHooks hooks;
  hooks.loadSkin = loadSkin;
  hooks.isProcessRunning = [](std::string_view imageName) { return platform::isProcessRunning(imageName); };
  hooks.installAndStartHostService = [] { return installAndStartHostService(); };
  hooks.stopHostService = stopHostService;
  hooks.makeMainWindow = [] { return std::make_unique<CMainFrame>(MainFrameDependencies::forProcess()); };
  return hooks;
}

int runUiRole(const UiStartupHooks& hooks) {
  std::unique_ptr<ui::Application> application;
  if (!ui::Application::exists()) {
    // Without a window system Qt would abort; nothing has been started yet.
    if (!ui::Application::displayConfigured()) {
      LOG(ERROR) << "no display to show the window on (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); "
                    "exiting";
      return kExitNoDisplay;
    }
    application = std::make_unique<ui::Application>();
  }
  // The cloud's reports describe the screen the toolkit sees.
  cloud::setScreenInfoSource(ui::primaryScreenSizeText);

  if (!hooks.loadSkin()) {
    showStartupErrorBox(kSkinErrorText);
    return kExitUiStartFailed;
  }
  // CoInitialize has no Linux meaning.
  if (hooks.isProcessRunning(kFullEditionServiceImageName)) {
    showStartupErrorBox(kFullEditionErrorText);
    return kExitUiStartFailed;
  }
  if (!hooks.installAndStartHostService()) {
    showStartupErrorBox(kServiceErrorText);
    return kExitUiStartFailed;
  }

  StopServiceAtExit stopAtExit(hooks.stopHostService);

  std::unique_ptr<CMainFrame> mainWindow = hooks.makeMainWindow();
  if (!mainWindow->create(0, kMainWindowTitle, kMainWindowStyle, kMainWindowExStyle, ui::CW_USEDEFAULT,
                          ui::CW_USEDEFAULT, ui::CW_USEDEFAULT, ui::CW_USEDEFAULT)) {
    LOG(ERROR) << "the main window could not be created";
    mainWindow.reset();
    hooks.stopHostService();
    return kExitUiStartFailed;
  }
  mainWindow->centerWindow();
  mainWindow->showWindow(ui::SW_SHOW);
  if (!ui::publishWindow(mainWindow->hwnd(), kMainWindowTitle)) {
    LOG(WARNING) << "the main window is not published: a second start cannot wake it";
  }

  if (hooks.runMessageLoop) {
    hooks.runMessageLoop();
  } else if (application) {
    application->run();
  }

  hooks.stopHostService();
  // Its threads end and the host links close before the process does.
  mainWindow.reset();
  return kExitUiEnded;
}

}  // namespace app
