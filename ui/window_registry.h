// The process's top-level windows by handle, class name and title. Handles
// are never reused, so a message for a window that is gone finds nothing.
//
// Internal to ui/. Any thread may look a handle up; only the UI thread
// registers and unregisters (when windows are created and destroyed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ui/win_types.h"

namespace ui {

class WindowImplBase;

HWND registerWindow(WindowImplBase* window, const std::string& className, const std::string& title);
void updateWindowTitle(HWND hwnd, const std::string& title);
void unregisterWindow(HWND hwnd);
// In the order they were created.
std::vector<HWND> topLevelWindows();
bool isRegisteredWindow(HWND hwnd);
// The object behind |hwnd|, null when gone. Use it on the UI thread only.
WindowImplBase* registeredWindow(HWND hwnd);
// The first window matching both (an empty text matches any); 0 for none.
HWND findRegisteredWindow(std::string_view className, std::string_view title);

}  // namespace ui
