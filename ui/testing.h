// Driving windows without a display (QT_QPA_PLATFORM=offscreen): real input
// events on the window at a control's place, and pictures of windows.
// UI thread; for tests and the screenshot tool.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/win_types.h"

namespace ui {

class Control;
class Edit;
class Combo;
class WindowImplBase;

namespace testing {

// Loads the skin linked into the executable (resource "RESZIP" 143).
bool loadLinkedSkin();

// Press and release the left button in the middle of |control|.
void click(Control* control);
void pressButton(Control* control);
void releaseButton(Control* control);
// Moves the mouse onto / off |control|.
void hover(Control* control);
void leave(Control* control);
// Double click at |p| in window coordinates (the caption area is at the top).
void doubleClickAt(WindowImplBase* window, Point p);
// Presses the left button at |from|, moves to |to| and releases there.
void drag(WindowImplBase* window, Point from, Point to);
// Turns the mouse wheel over |control| (120 is one notch away from the user).
void wheel(Control* control, int delta);
// Opens |combo|'s drop-down with a click and clicks its item |index| there,
// as a user would. False when the drop-down did not open or has no such item.
bool pickItem(Combo* combo, int index);
// Types |text| into |edit| one character at a time, as a user would.
void typeText(Edit* edit, std::string_view text);
// Presses and releases a key (VK_*) on the window as the keyboard would,
// optionally with Alt held.
void pressKey(WindowImplBase* window, int windowsVirtualKey, bool alt = false);
// The window manager asks to close the window (its close button, Alt+F4).
void closeFromDesktop(WindowImplBase* window);
// Runs queued events until |cond| holds or |timeoutMs| passed.
template <class F>
bool processUntil(F&& cond, int timeoutMs = 5000);
bool processEventsFor(int ms);
// Calls |listener| on the UI thread right after any window has become
// visible, before anything is painted; an empty function removes it. For
// measuring when a window appears without polling for it.
void setShownListener(std::function<void(WindowImplBase*)> listener);

// The window as drawn now; 32-bit ARGB, not premultiplied.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Color> pixels;
  bool empty() const { return pixels.empty(); }
  Color at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
Picture grab(WindowImplBase* window);
// Saves the window as drawn now.
bool saveWindowImage(WindowImplBase* window, const std::filesystem::path& png);
bool saveWindowImage(HWND hwnd, const std::filesystem::path& png);

// The screen as the user would see it now: |area| (screen coordinates)
// filled with a plain desktop colour, with every shown top-level window drawn
// at its place, topmost windows over the others and otherwise in the order
// they were made. Works without a display (offscreen), where nothing else
// composes the windows.
inline constexpr Color kScreenBackground = 0xFF3A5F8A;
Picture grabScreen(Rect area);
bool savePicture(const Picture& picture, const std::filesystem::path& png);

}  // namespace testing
}  // namespace ui

#include <chrono>

#include "ui/application.h"

template <class F>
bool ui::testing::processUntil(F&& cond, int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    processEventsFor(5);
  }
  return true;
}
