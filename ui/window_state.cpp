/*
 * Implements the record behind each WindowImplBase. Layout hangs on layoutDirty: setNativeGeometry
 * sets it, requestLayout queues one backend layout per dirty period, and relayout clears it and
 * lays the root over clientSize. The hot, pushed, focused and keyPushed pointers refer to controls
 * the record does not own; forget and destroyWindow null them so no stale pointer survives.
 * destroyWindow destroys owned windows first, sends WM_DESTROY, unregisters the handle and drops
 * the native window, calling onFinalMessage last. DispatchScope counts nested calls into a window
 * and frees a record left orphaned by a deleted object.
 */
#include "ui/window_state.h"

#include "ui/controls.h"
#include "ui/window.h"
#include "ui/window_registry.h"

namespace ui {

WindowState::WindowState(WindowImplBase* owner) : self(owner) {}

WindowState::~WindowState() {
  native.reset();
  root.reset();
}

DispatchScope::~DispatchScope() {
  // The last scope to close frees a record whose object was deleted while handlers were running.
  if (--state_->dispatchDepth == 0 && state_->orphaned) delete state_;
}

void WindowState::relayout() {
  layoutDirty = false;
  if (!root || !native) return;
  if (fitHeight) {
    int needed = root->desiredHeight();
    // Example: needs 250, client is 300 tall: the window keeps its top and becomes 250 tall, and
    // clientSize follows.
    if (needed > 0 && needed != clientSize.cy) {
      Rect g = native->geometry();
      setNativeGeometry(Rect{g.left, g.top, g.right, g.top + needed});
      // setNativeGeometry marked the layout dirty, but the layout is done right below.
      layoutDirty = false;
    }
  }
  root->setPos(Rect{0, 0, clientSize.cx, clientSize.cy});
}

void WindowState::requestLayout() {
  if (!native) {
    layoutDirty = true;
    return;
  }
  // Queues backend layout only on the clean-to-dirty change, so repeated requests queue one pass.
  if (!layoutDirty) native->queueLayout();
  layoutDirty = true;
  native->update();
}

void WindowState::invalidate() {
  if (native) native->update();
}

void WindowState::resized(Size size) {
  // Skips relayout when the size is unchanged and the layout is current.
  if (size == clientSize && !layoutDirty) return;
  clientSize = size;
  relayout();
}

void WindowState::setNativeGeometry(const Rect& r) {
  if (!native) return;
  native->setGeometry(r);
  clientSize = Size{r.width(), r.height()};
  layoutDirty = true;
}

void WindowState::applyEnabled() {
  if (native) native->setEnabled(enabled && modalChildren == 0);
}

void WindowState::setHot(Control* c) {
  if (c == hot) return;
  Control* old = hot;
  hot = c;
  if (old) old->onMouseLeave();
  // onMouseLeave may have called setHot again; the newer hot control wins.
  if (hot != c) return;  // the handler changed things
  if (c) c->onMouseEnter();
  if (native && hot == c) native->setToolTip(c ? c->toolTip() : std::string());
}

void WindowState::setFocusControl(Control* c) {
  if (c == focused) return;
  DispatchScope scope(this);  // "killfocus" may end the window
  Control* old = focused;
  focused = c;
  if (keyPushed && keyPushed != c) keyPushed = nullptr;
  // Keys go to the window itself unless a native field takes them.
  if (native && !dynamic_cast<Edit*>(c)) native->takeKeyboardFocus();
  if (old) old->onFocusChanged(false);
  if (hwnd && focused == c && c) c->onFocusChanged(true);
}

void WindowState::forget(Control* c) {
  if (hot == c) hot = nullptr;
  if (pushed == c) pushed = nullptr;
  if (focused == c) focused = nullptr;
  if (keyPushed == c) keyPushed = nullptr;
}

void WindowState::destroyWindow(bool finalMessage) {
  // destroying stops re-entry from handlers and from owned windows destroyed below.
  if (!hwnd || destroying) return;
  destroying = true;
  DispatchScope scope(this);
  HWND h = hwnd;
  // Owned windows go first, as on Windows.
  for (HWND other : topLevelWindows()) {
    WindowImplBase* w = registeredWindow(other);
    // Owned windows go before the owner's own WM_DESTROY.
    if (w && w->parentHwnd() == h) w->destroy();
  }
  if (self) self->handleMessage(WM_DESTROY, 0, 0);
  timers.clear();
  publisher.reset();
  unregisterWindow(h);
  hwnd = 0;
  // Cleared before controls are touched again, so no handler reaches a stale pointer.
  hot = pushed = focused = keyPushed = nullptr;
  if (root && root->isContainer()) {
    static_cast<Container*>(root.get())->forEach([](Control* c) {
      if (auto* combo = dynamic_cast<Combo*>(c)) combo->closeDropDown();
    });
  }
  // Off the screen now; the backend frees it once the event in hand is done
  // (a timer of this window may be the one firing).
  native.reset();
  if (modalLoop) {
    modalLoop->quit();
    // A modal run of this window ends with the window, and showModal then returns closeResult.
    modalLoop = nullptr;
  }
  destroying = false;
  if (finalMessage && self) self->onFinalMessage(h);  // may delete the window object
}

}  // namespace ui
