// The toolkit's record of one top-level window: what the layout built, the
// control tree, the mouse and keyboard state, and the native window. Also the
// input routing that the native window feeds (window_input.cpp).
//
// Internal to ui/, UI thread only. Owned by its WindowImplBase. When the
// object is deleted while one of the window's handlers is still running
// (a click handler whose modal box lets a posted message delete the window,
// say), the record and its controls outlive the object until the outermost
// toolkit call for the window has returned: code on the stack may still
// touch them, while nothing reaches the deleted object (DispatchScope).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/backend.h"
#include "ui/control.h"
#include "ui/messages.h"
#include "ui/win_types.h"

namespace ui {

class WindowImplBase;

struct FontInfo {
  std::string face;
  int size = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};

struct WindowState {
  explicit WindowState(WindowImplBase* owner);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // Null once the object is gone (see DispatchScope).
  WindowImplBase* self;
  HWND hwnd = 0;
  HWND parent = 0;
  std::string title;
  std::string className;
  std::string folder;  // skin folder, with '/'
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::unique_ptr<backend::NativeWindow> native;
  std::unique_ptr<Control> root;
  std::vector<FontInfo> fonts;
  int defaultFont = -1;
  Size initSize;
  Rect caption;
  Size roundCorner;
  // The layout asks for a window height that follows its content.
  bool fitHeight = false;
  Size clientSize;
  Control* hot = nullptr;
  Control* pushed = nullptr;
  Control* focused = nullptr;
  // The button that space is holding down (clicked when space goes up).
  Control* keyPushed = nullptr;
  std::map<std::uintptr_t, TimerProc> timers;
  backend::ModalLoop* modalLoop = nullptr;
  int closeResult = 0;
  // Modal runs of owned windows going on now; the window takes no input.
  int modalChildren = 0;
  bool enabled = true;
  std::shared_ptr<void> publisher;  // cross-process listener, if published
  bool layoutDirty = true;
  bool destroying = false;
  int dispatchDepth = 0;
  bool orphaned = false;

  // Lays the control tree out over the client area now (and follows the
  // content's height when the layout asks for it).
  void relayout();
  void relayoutIfDirty() {
    if (layoutDirty) relayout();
  }
  // Marks the layout stale; it is redone on the next turn of the loop (or
  // earlier by relayoutIfDirty).
  void requestLayout();
  void invalidate();
  // The client size changed (the native window was resized).
  void resized(Size size);
  void setHot(Control* c);
  void setFocusControl(Control* c);
  // Forgets a control that goes away.
  void forget(Control* c);
  void destroyWindow(bool finalMessage);
  void setNativeGeometry(const Rect& r);
  void applyEnabled();

  // --- input from the native window (window_input.cpp) ---
  enum class Press { handled, moveWindow };
  void mouseMove(Point p);
  void mouseLeave();
  Press mouseDown(Point p);
  void mouseUp(Point p);
  Press doubleClick(Point p);
  void wheel(Point p, int delta);
  // |vk| 0 for keys the toolkit does not name.
  void key(WPARAM vk, bool down, bool alt);
  // The desktop asks to close the window (window manager, Alt+F4).
  void closeRequested();
  void activated(bool on);
  // A control's event (a native field, a drop-down) reaches the window.
  void notifyFrom(Control* sender, NotifyType type);

  Control* hitTest(Point p) const;
  bool inCaption(Point p) const;
};

// Marks a call from the toolkit into a window's handlers. While one is open
// the window's record stays, even when the object is deleted meanwhile; the
// last one to close frees an orphaned record. Check `alive()` before touching
// the object after calling into it.
class DispatchScope {
 public:
  explicit DispatchScope(WindowState* state) : state_(state) { ++state_->dispatchDepth; }
  ~DispatchScope();
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
  bool alive() const { return state_->self != nullptr; }

 private:
  WindowState* state_;
};

// Builds the control tree of |state| from the layout file |path| of the skin.
// False (with a log line) when the file is missing or not a layout.
bool buildLayout(WindowState& state, const std::string& path);
// A control of the kind a layout names ("Button", ...); null for others.
std::unique_ptr<Control> createControl(std::string_view kind);

}  // namespace ui
