// WindowImplBase: one top-level window of the toolkit, built from a layout of
// the skin and drawn by the toolkit. A window class derives from it and fills
// in the hooks; the window calls them on the UI thread.
//
// Lifetime: the object outlives its window. The window ends by WM_CLOSE
// (default handling destroys it) or destroy(); then onFinalMessage() is the
// last call, after which the toolkit never touches the object again (a class
// may delete itself there). Deleting the object while its window exists
// destroys the window without onFinalMessage().
//
// Deleting a window object while one of its own handlers runs is safe for
// the toolkit: it stops touching the object and keeps the controls alive
// until the handler has returned. The handler itself must not touch its
// object once it may be gone, and it may be after anything that runs other
// messages (a modal run, sendMessage to another window). WindowGuard tells:
//   ui::WindowGuard guard(this);
//   int answer = box.showModal();
//   if (!guard) return;  // deleted meanwhile
//
// Keys: WM_KEYDOWN and WM_KEYUP (virtual keys VK_*) reach handleMessage().
// Their default handling presses the focused button as a Windows push button
// does: Enter on key down, space when it is released (Escape does nothing).
// A window consumes a key by handling WM_KEYDOWN/WM_KEYUP itself without
// passing it on. Alt+F4 and a close from the window manager arrive as
// WM_SYSCOMMAND with SC_CLOSE, whose default handling sends WM_CLOSE; a
// window with its own exit path handles SC_CLOSE.
//
// Threads: everything here runs on the UI thread, except postMessage /
// sendMessage (ui/messages.h), which any thread may use with the handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/control.h"
#include "ui/win_types.h"

namespace ui {

struct WindowState;

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // Creates the window: builds the layout (skinFolder() + skinFile()), runs
  // initWindow(), reports "windowinit". The layout's own size, when it gives
  // one, replaces cx/cy; CW_USEDEFAULT positions at (0, 0), CW_USEDEFAULT or
  // 0 sizes take the layout's size. Returns 0 when the layout cannot be read.
  HWND create(HWND parent, std::string_view title, std::uint32_t style, std::uint32_t exStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT);
  HWND hwnd() const;
  HWND parentHwnd() const;
  bool isWindow() const { return hwnd() != 0; }

  std::string title() const;
  void setTitle(std::string_view title);
  // SW_* commands.
  void showWindow(int cmd = SW_SHOW);
  bool isVisible() const;
  bool isMinimized() const;
  // The desktop's active window (the one typing goes to); false while hidden
  // or minimised.
  bool isActive() const;
  // Restores the window if it is minimised, shows it, raises it above the
  // other windows and activates it (what a user expects of a program started
  // a second time).
  void bringToFront();
  // Centres on the parent window when it is shown, else on the work area.
  void centerWindow();
  Rect windowRect() const;
  void setWindowPos(int x, int y, int cx, int cy);
  void moveWindow(int x, int y, int cx, int cy);
  // Lays the controls out now. Layout otherwise follows changes of sizes,
  // padding and visibility on the next turn of the loop; call this to read
  // current positions (Control::pos) right after such a change.
  void layoutNow();
  // The height the layout needs (Control::desiredHeight of the root): the
  // fixed heights, paddings and insets of what is visible.
  int contentHeight() const;
  // Sets the window's height to contentHeight(), keeping its top-left corner
  // and width. A layout whose Window element says fitheight="true" does this
  // by itself after every layout change.
  void fitHeightToContent();
  // Shows the window and runs a nested loop until the window is hidden or
  // gone; its owner takes no input meanwhile. Returns the value given to
  // close() (0 when it was hidden or closed without one); -1 when there is no
  // window or it already runs modally. Hidden, it can be run again later.
  int showModal();
  // Posts WM_CLOSE with |result| as wParam.
  void close(int result = IDOK);
  // Destroys the window now (no WM_CLOSE).
  void destroy();
  // Icon from the resource of type "ICON" with |id|.
  void setIcon(int id);
  void setEnabled(bool on);
  // Takes input: enabled, and no window it owns runs modally.
  bool isEnabled() const;
  // Activates the window and gives it the keyboard.
  void setFocus();

  Control* root() const;
  Control* findControl(std::string_view name) const;
  template <class T>
  T* findControl(std::string_view name) const {
    return dynamic_cast<T*>(findControl(name));
  }
  Control* focusedControl() const;
  // Size of |text| in the layout's font |fontIndex| (-1 = default font).
  Size measureText(std::string_view text, int fontIndex) const;

  // Messages that reach the window (posted, sent, timers without procedure,
  // WM_CLOSE, keys ...). The base first asks handleCustomMessage(), then does
  // the default handling. An override calls WindowImplBase::handleMessage()
  // for everything it does not swallow.
  virtual LRESULT handleMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam);

  // Internal: the window's state (UI thread).
  WindowState* state() const { return state_.get(); }
  // Internal: a control reports an event (routed to notify()).
  void sendNotify(Control* sender, NotifyType type, WPARAM w = 0, LPARAM l = 0);

 protected:
  virtual std::string windowClassName() const = 0;
  virtual std::string skinFolder() const { return "skin\\"; }
  virtual std::string skinFile() const = 0;
  // After the layout is built, before "windowinit".
  virtual void initWindow() {}
  virtual void notify(Notify& msg) { (void)msg; }
  virtual LRESULT handleCustomMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam, bool& handled);
  // Last call for a destroyed window.
  virtual void onFinalMessage(HWND hwnd) { (void)hwnd; }

 private:
  friend class WindowGuard;
  friend struct WindowState;
  friend std::string windowClassNameOf(const WindowImplBase&);
  void defaultKey(WPARAM vk, bool down);
  void showChanged(bool wasVisible);
  std::unique_ptr<WindowState> state_;
  std::shared_ptr<const WindowImplBase*> life_;
};

std::string windowClassNameOf(const WindowImplBase& window);

// Whether a window object still exists (see the lifetime note above). Cheap;
// UI thread only.
class WindowGuard {
 public:
  explicit WindowGuard(const WindowImplBase* window);
  explicit operator bool() const { return !life_.expired(); }

 private:
  std::weak_ptr<const WindowImplBase*> life_;
};

}  // namespace ui
