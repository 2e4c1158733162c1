// The UI role: what the process does when it is neither the desktop agent
// nor a second start of the UI.
//
//   1. the skin from the archive linked into the executable (error box 1);
//   2. COM initialisation: no Linux meaning, nothing is done;
//   3. the full edition's host service running: error box 2, nothing of the
//      Lite host service touched;
//   4. the Lite host service installed beside the program and started
//      (error box 3 when it cannot be);
//   5. the main window created, centred, shown and published under its
//      title, so a second start can wake it;
//   6. the message loop, until the main window ends it;
//   7. the host service stopped, the main window destroyed (its threads
//      joined), exit code 1.
// Before step 1, without a window system to show windows on (no DISPLAY,
// WAYLAND_DISPLAY or QT_QPA_PLATFORM), one log line and exit code
// kExitNoDisplay; a window system that is named but cannot be reached ends
// the process the same way (ui/application.h). From step 4 to step 7 a
// process that leaves through exit() still stops the host service.
// A start-up failure returns 0. The error boxes are the generic message box
// "MessageBox" with the title "温馨提示" and one button "好的".
//
// Main thread only (it becomes the UI thread). The outside effects are hooks
// so tests can drive each branch in-process.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace app {

class CMainFrame;

// The full edition's host service; while it runs the Lite edition refuses
// to start.
inline constexpr std::string_view kFullEditionServiceImageName = "ZentriRemote_Host_Service.exe";

inline constexpr int kExitUiStartFailed = 0;
inline constexpr int kExitUiEnded = 1;
inline constexpr int kExitNoDisplay = 1;

// The texts of the three start-up error boxes.
inline constexpr char kSkinErrorText[] = "资源文件加载失败。";
inline constexpr char kFullEditionErrorText[] = "您已开启完整版赞特远控，请先手动退出后再运行赞特远控Lite精简版";
inline constexpr char kServiceErrorText[] = "远程服务开启失败";

struct UiStartupHooks {
  std::function<bool()> loadSkin;
  // platform::isProcessRunning.
  std::function<bool(std::string_view imageName)> isProcessRunning;
  std::function<bool()> installAndStartHostService;
  std::function<void()> stopHostService;
  // The main window object, before its window exists.
  std::function<std::unique_ptr<CMainFrame>()> makeMainWindow;
  // Runs the message loop to its end; empty: the toolkit's own loop of the
  // application runUiRole made.
  std::function<void()> runMessageLoop;
};

// The program's hooks.
UiStartupHooks defaultUiStartupHooks();

// Loads the skin archive linked into the executable (resource "RESZIP" 143)
// into the toolkit; false when it is missing, empty or not a zip.
bool loadSkin();

// The UI role with |hooks|; returns the process's exit code. Makes the
// toolkit's application unless one exists already.
int runUiRole(const UiStartupHooks& hooks);

}  // namespace app
