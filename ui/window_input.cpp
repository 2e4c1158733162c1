// Input routing: the native window reports the mouse and keys in window
// coordinates; this finds the control and reports to the window's handlers.
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/window.h"
#include "ui/window_state.h"

namespace ui {

Control* WindowState::hitTest(Point p) const {
  if (!root) return nullptr;
  Control* c = root->findAt(p);
  while (c && (!c->isEnabled() || !c->isMouseEnabled())) c = c->parent();
  return c;
}

bool WindowState::inCaption(Point p) const {
  if (caption.bottom <= 0) return false;
  return p.x >= caption.left && p.x < clientSize.cx - caption.right && p.y >= caption.top && p.y < caption.bottom;
}

namespace {
// A press here moves the window rather than going to a control.
bool movesWindow(const WindowState& s, Control* c, Point p) {
  return (!c || (!c->isActivatable() && !c->richEvents())) && s.inCaption(p);
}
}  // namespace

void WindowState::mouseMove(Point p) {
  DispatchScope scope(this);
  relayoutIfDirty();
  if (pushed) {
    pushed->onMouseMove(p);
    if (!hwnd) return;
  }
  Control* c = hitTest(p);
  if (pushed && c != pushed) c = nullptr;
  setHot(c);
}

void WindowState::mouseLeave() {
  DispatchScope scope(this);
  setHot(nullptr);
}

WindowState::Press WindowState::mouseDown(Point p) {
  DispatchScope scope(this);
  relayoutIfDirty();
  Control* c = hitTest(p);
  setHot(c);
  if (!hwnd) return Press::handled;
  if (movesWindow(*this, c, p)) return Press::moveWindow;
  if (!c) return Press::handled;
  pushed = c;
  c->setFocus();
  if (!hwnd || pushed != c) return Press::handled;
  c->onButtonDown(p);
  return Press::handled;
}

void WindowState::mouseUp(Point p) {
  DispatchScope scope(this);
  Control* c = pushed;
  if (!c) return;
  pushed = nullptr;
  bool inside = c->isReallyVisible() && c->pos().contains(p);
  c->onButtonUp(p, inside);  // may end the window and its object
}

WindowState::Press WindowState::doubleClick(Point p) {
  DispatchScope scope(this);
  relayoutIfDirty();
  Control* c = hitTest(p);
  if (movesWindow(*this, c, p)) {
    if (self) self->handleMessage(WM_NCLBUTTONDBLCLK, 2 /*HTCAPTION*/, (p.y << 16) | (p.x & 0xFFFF));
    return Press::handled;
  }
  return mouseDown(p);
}

void WindowState::wheel(Point p, int delta) {
  DispatchScope scope(this);
  for (Control* c = hitTest(p); c; c = c->parent()) {
    if (auto* list = dynamic_cast<List*>(c)) {
      list->scrollBy(-delta / 4);  // one notch (120) moves 30 pixels
      return;
    }
  }
}

void WindowState::key(WPARAM vk, bool down, bool alt) {
  if (!self || !hwnd) return;
  DispatchScope scope(this);
  if (alt && vk == VK_F4) {
    // Windows turns Alt+F4 into the system menu's close.
    if (down) self->handleMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    return;
  }
  if (vk == 0) return;
  self->handleMessage(down ? WM_KEYDOWN : WM_KEYUP, vk, 0);
}

void WindowState::closeRequested() {
  // Queued: the native close request is still being handled, and the
  // window's exit path may run a modal confirmation.
  if (hwnd) postMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void WindowState::activated(bool on) {
  if (!self || !hwnd) return;
  DispatchScope scope(this);
  self->handleMessage(on ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

void WindowState::notifyFrom(Control* sender, NotifyType type) {
  if (!self || !hwnd) return;
  DispatchScope scope(this);
  self->sendNotify(sender, type);
}

}  // namespace ui
