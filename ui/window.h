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
  // Centres on the parent window when it is shown, else on the work area.
  void centerWindow();
  Rect windowRect() const;
  void setWindowPos(int x, int y, int cx, int cy);
  void moveWindow(int x, int y, int cx, int cy);
  // Shows the window and runs a nested loop until it is gone; the owner is
  // disabled meanwhile. Returns the value given to close().
  int showModal();
  // Posts WM_CLOSE with |result| as wParam.
  void close(int result = IDOK);
  // Destroys the window now (no WM_CLOSE).
  void destroy();
  // Icon from the resource of type "ICON" with |id|.
  void setIcon(int id);
  void setEnabled(bool on);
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
  // WM_CLOSE ...). The base first asks handleCustomMessage(), then does the
  // default handling. An override calls WindowImplBase::handleMessage() for
  // everything it does not swallow.
  virtual LRESULT handleMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam);

  // Internal: the window's state (UI thread).
  WindowState* state() const { return state_.get(); }
  // Internal: a control reports an event (routed to notify()).
  void sendNotify(Control* sender, std::string_view type, WPARAM w = 0, LPARAM l = 0);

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
  friend struct WindowState;
  friend std::string windowClassNameOf(const WindowImplBase&);
  std::unique_ptr<WindowState> state_;
};

std::string windowClassNameOf(const WindowImplBase& window);

}  // namespace ui
