// What the toolkit needs from its windowing backend, and nothing more: the
// UI thread's queue, nested loops, descriptor watches and one native window
// per top-level window. ui/qt/ implements it with Qt; everything else in ui/
// is written against this header, so only ui/qt/ sees Qt.
//
// Internal to ui/. Every call is for the UI thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/win_types.h"

namespace ui {

struct WindowState;

namespace backend {

// --- the UI thread ---

// Any thread. True while a ui::Application exists.
bool applicationExists();
// Any thread. True on the thread that created the ui::Application.
bool isUiThread();
// Any thread, never waits. Queues |task| for the UI thread, behind everything
// queued before it. False (|task| dropped at once) without an application; a
// task still queued when the application ends is dropped unrun, so whatever
// it owns is released either way.
bool postToUiThread(std::function<void()> task);
// Ends every message loop running now with |code|; with none running, the
// next Application::run returns |code| at once (WM_QUIT waiting in the queue).
void quitLoops(int code);

// A nested message loop, as a modal run needs one.
class ModalLoop {
 public:
  virtual ~ModalLoop() = default;
  // Runs queued events until quit() or WM_QUIT.
  virtual void run() = 0;
  virtual void quit() = 0;
};
std::unique_ptr<ModalLoop> createModalLoop();

// Calls |onReadable| on the UI thread while |fd| has data or a pending
// connection, until the watch is destroyed. The descriptor stays the caller's.
class FdWatch {
 public:
  virtual ~FdWatch() = default;
};
std::unique_ptr<FdWatch> watchReadable(int fd, std::function<void()> onReadable);

// --- the native window of one top-level window ---

// It draws the state's control tree and turns native input into the state's
// input calls (ui/window_state.h). Owned by the WindowState; destroying it
// takes the native window off the screen at once and frees it once the event
// being handled (if any) is done.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void setTitle(const std::string& title) = 0;
  // SW_* show commands.
  virtual void show(int cmd) = 0;
  virtual bool isVisible() const = 0;
  virtual bool isMinimized() const = 0;
  // The window the keyboard's input goes to now.
  virtual bool isActive() const = 0;
  // Restores a minimised window, shows, raises and activates it.
  virtual void bringToFront() = 0;
  virtual Rect geometry() const = 0;
  virtual void setGeometry(const Rect& r) = 0;
  virtual void setEnabled(bool on) = 0;
  // Makes the window's native field (if one has it) give the keyboard back to
  // the window, so keys reach the window itself.
  virtual void takeKeyboardFocus() = 0;
  virtual void activate() = 0;
  virtual void setIcon(const std::string& imageBytes) = 0;
  // Repaint soon.
  virtual void update() = 0;
  virtual void setToolTip(const std::string& text) = 0;
  // The mouse position in window coordinates.
  virtual Point cursorPos() const = 0;
  virtual Size measureText(std::string_view text, int fontIndex) const = 0;
  // Timer |id| calls windowTimerFired(hwnd, id) every |ms| until killed.
  virtual void setTimer(std::uintptr_t id, std::uint32_t ms) = 0;
  virtual void killTimer(std::uintptr_t id) = 0;
  // Lays the window out on the next turn of the loop (one request at a time).
  virtual void queueLayout() = 0;
  // Asks the desktop for the user's attention (taskbar flashing).
  virtual void alert() = 0;
};
std::unique_ptr<NativeWindow> createNativeWindow(WindowState& state);

}  // namespace backend

// Called by the backend when a window's timer fires (ui/messages.cpp).
void windowTimerFired(HWND hwnd, std::uintptr_t id);

}  // namespace ui
