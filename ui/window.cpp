/*
 * Implements WindowImplBase over its WindowState record, which holds the layout, the controls and
 * the native window. create() builds the layout, registers a handle, sizes the native window and
 * attaches the root control. It then runs initWindow() and the "windowinit" notification inside a
 * DispatchScope, checking after each call that the object and its window still exist. Every show
 * or hide passes through showChanged(), which lays out, ends a modal run when the window hides,
 * sends WM_SHOWWINDOW and calls the shown listener. The destructor drops life_ first so
 * WindowGuards expire, then tears the window down; if a handler of the window is still on the
 * stack, it leaves the record for the last DispatchScope to free. By default, WM_CLOSE stores the
 * close result and destroys the window, SC_CLOSE becomes WM_CLOSE, and Enter and space press the
 * focused button.
 */
#include "ui/window.h"

#include <algorithm>

#include "base/logging.h"
#include "platform/resources.h"
#include "ui/backend.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/testing.h"
#include "ui/window_registry.h"
#include "ui/window_state.h"

namespace ui {

namespace {

// UI thread only, as every window's state.
std::function<void(WindowImplBase*)>& shownListener() {
  // Built on first use and empty until testing::setShownListener sets it, so showChanged tests it
  // before calling it.
  static std::function<void(WindowImplBase*)> listener;
  return listener;
}

// Works on its own copy: backslashes become '/', so the default "skin\\" turns into "skin/" and
// folder + skinFile() joins with '/'.
std::string normaliseFolder(std::string folder) {
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return folder;
}

}  // namespace

void testing::setShownListener(std::function<void(WindowImplBase*)> listener) { shownListener() = std::move(listener); }

// Only this object holds life_, and WindowGuards keep weak_ptrs to it, so every guard expires
// exactly when life_ is reset.
WindowImplBase::WindowImplBase()
    : state_(std::make_unique<WindowState>(this)), life_(std::make_shared<const WindowImplBase*>(this)) {}

WindowImplBase::~WindowImplBase() {
  // Reset before teardown, so any guard checked while the window is destroyed below already
  // reports the object gone.
  life_.reset();
  WindowState* s = state_.get();
  // false: no onFinalMessage for an object being deleted; owned windows are still destroyed and
  // the handle is unregistered.
  if (s->hwnd) s->destroyWindow(false);
  // With self null, DispatchScope::alive() is false and the input entry points return early.
  s->self = nullptr;
  // From here on no control may reach this object.
  if (s->root) s->root->attach(nullptr, nullptr);
  if (s->dispatchDepth > 0) {
    // A handler of this window is still on the stack: the record and its
    // controls stay until it has returned (DispatchScope frees them).
    s->orphaned = true;
    // The record now owns itself: the DispatchScope that brings dispatchDepth to zero deletes it,
    // and ~WindowState frees native and root.
    state_.release();
    return;
  }
  // With no handler on the stack, the controls go here and state_ then frees the record.
  s->root.reset();
}

std::string windowClassNameOf(const WindowImplBase& window) { return window.windowClassName(); }

WindowGuard::WindowGuard(const WindowImplBase* window) {
  // A null window leaves the weak_ptr empty, so the guard is false from the start.
  if (window) life_ = window->life_;
}

HWND WindowImplBase::create(HWND parent, std::string_view title, std::uint32_t style, std::uint32_t exStyle, int x,
                            int y, int cx, int cy) {
  // A second call returns the existing handle without rebuilding anything.
  if (state_->hwnd) return state_->hwnd;
  if (!backend::applicationExists() || !backend::isUiThread()) {
    LOG(ERROR) << "Window created without the UI application or off its thread";
    return 0;
  }
  WindowState& s = *state_;
  s.className = windowClassName();
  s.folder = normaliseFolder(skinFolder());
  s.title = std::string(title);
  s.style = style;
  s.exStyle = exStyle;
  s.parent = parent;
  // These fields come from the layout, so they are cleared before buildLayout fills them again.
  s.fonts.clear();
  s.defaultFont = -1;
  s.fitHeight = false;
  s.root.reset();
  // On failure there is no native window and hwnd stays 0, so a later create() starts from
  // scratch.
  if (!buildLayout(s, s.folder + skinFile())) return 0;

  s.native = backend::createNativeWindow(s);
  s.hwnd = registerWindow(this, s.className, s.title);
  // Example: the layout gives no width and cx is CW_USEDEFAULT, so w = 400; cx = 640 gives 640; a
  // layout width of 500 wins over both.
  int w = s.initSize.cx > 0 ? s.initSize.cx : (cx == CW_USEDEFAULT || cx <= 0 ? 400 : cx);
  int h = s.initSize.cy > 0 ? s.initSize.cy : (cy == CW_USEDEFAULT || cy <= 0 ? 300 : cy);
  int px = x == CW_USEDEFAULT ? 0 : x;
  int py = y == CW_USEDEFAULT ? 0 : y;
  // Sets clientSize to w × h and marks the layout dirty; the relayout below lays the root over
  // that area.
  s.setNativeGeometry(Rect{px, py, px + w, py + h});
  s.root->attach(this, nullptr);
  s.relayout();

  // hwnd is copied because destroyWindow zeroes s.hwnd, and the scope keeps s valid even if
  // initWindow deletes the object.
  DispatchScope scope(&s);
  HWND hwnd = s.hwnd;
  initWindow();
  // initWindow may destroy the window or delete the object; either way create reports 0.
  if (!scope.alive() || !ui::isWindow(hwnd)) return 0;
  // Picks up whatever initWindow changed in the controls.
  s.relayout();
  sendNotify(s.root.get(), NotifyType::kWindowInit);
  if (!scope.alive() || !ui::isWindow(hwnd)) return 0;
  // Shown only after "windowinit", through showWindow, so WM_SHOWWINDOW and the shown listener see
  // a finished window.
  if (style & WS_VISIBLE) showWindow(SW_SHOW);
  return scope.alive() ? hwnd : 0;
}

HWND WindowImplBase::hwnd() const { return state_->hwnd; }
HWND WindowImplBase::parentHwnd() const { return state_->parent; }

std::string WindowImplBase::title() const { return state_->title; }

void WindowImplBase::setTitle(std::string_view title) {
  // Kept before create() too; the registry copy is updated so findRegisteredWindow matches the new
  // title.
  state_->title = std::string(title);
  if (state_->native) state_->native->setTitle(state_->title);
  if (state_->hwnd) updateWindowTitle(state_->hwnd, state_->title);
}

void WindowImplBase::showWindow(int cmd) {
  if (!state_->native) return;
  // Visibility is sampled before the call so showChanged can tell whether it changed.
  bool was = state_->native->isVisible();
  state_->native->show(cmd);
  showChanged(was);
}

void WindowImplBase::bringToFront() {
  if (!state_->native) return;
  bool was = state_->native->isVisible();
  state_->native->bringToFront();
  showChanged(was);
}

void WindowImplBase::showChanged(bool wasVisible) {
  WindowState* s = state_.get();
  // Positions are brought up to date before handlers hear that the window was shown.
  s->relayoutIfDirty();
  bool now = s->native && s->native->isVisible();
  if (s->root) s->root->onVisibilityChanged();
  // A modal run ends when its window is hidden (a close button that hides).
  if (!now && s->modalLoop) s->modalLoop->quit();

  // Sent only on a real change: wParam 1 when shown, 0 when hidden; the listener fires only on
  // hidden to shown.
  if (wasVisible != now) handleMessage(WM_SHOWWINDOW, now ? 1 : 0, 0);
  if (now && !wasVisible && shownListener()) shownListener()(this);
}

bool WindowImplBase::isVisible() const { return state_->native && state_->native->isVisible(); }
bool WindowImplBase::isMinimized() const { return state_->native && state_->native->isMinimized(); }

bool WindowImplBase::isActive() const {
  return state_->native && !state_->native->isMinimized() && state_->native->isActive();
}

void WindowImplBase::centerWindow() {
  if (!state_->native) return;
  Rect wr = windowRect();
  Rect area = workArea();
  Rect center = area;
  if (WindowImplBase* p = windowFromHandle(state_->parent); p && p->isVisible() && !p->isMinimized()) {
    center = p->windowRect();
  }
  // Example: a work area 1920 wide and a 400-wide window give x = 960 − 200 = 760; a parent
  // centred at 1900 gives 1700, clamped to 1920 − 400 = 1520.
  int x = (center.left + center.right) / 2 - wr.width() / 2;
  int y = (center.top + center.bottom) / 2 - wr.height() / 2;
  x = std::max(area.left, std::min(x, area.right - wr.width()));
  y = std::max(area.top, std::min(y, area.bottom - wr.height()));
  setWindowPos(x, y, wr.width(), wr.height());
}

Rect WindowImplBase::windowRect() const { return state_->native ? state_->native->geometry() : Rect{}; }

void WindowImplBase::setWindowPos(int x, int y, int cx, int cy) {
  if (!state_->native) return;
  // Negative sizes become 0.
  state_->setNativeGeometry(Rect{x, y, x + std::max(cx, 0), y + std::max(cy, 0)});
  state_->relayout();
  state_->invalidate();
}

void WindowImplBase::moveWindow(int x, int y, int cx, int cy) { setWindowPos(x, y, cx, cy); }

void WindowImplBase::layoutNow() { state_->relayout(); }

int WindowImplBase::contentHeight() const { return state_->root ? state_->root->desiredHeight() : 0; }

void WindowImplBase::fitHeightToContent() {
  int h = contentHeight();
  // Does nothing when the layout needs no height or there is no native window.
  if (h <= 0 || !state_->native) return;
  Rect r = windowRect();
  setWindowPos(r.left, r.top, r.width(), h);
}

int WindowImplBase::showModal() {
  WindowState* s = state_.get();
  // -1 without a handle, or when this window's modal loop is already running.
  if (!s->hwnd || s->modalLoop) return -1;
  DispatchScope scope(s);
  HWND parent = s->parent;
  // Cleared so an earlier run's result is not returned; WM_CLOSE stores the new one.
  s->closeResult = 0;
  showWindow(SW_SHOW);
  // Showing may run handlers that destroy the window; then no loop runs.
  if (!scope.alive() || !s->hwnd) return s->closeResult;
  // The owner takes no input while any of its windows runs modally.
  WindowState* owner = nullptr;
  if (WindowImplBase* p = windowFromHandle(parent)) owner = p->state();
  std::unique_ptr<DispatchScope> ownerScope;
  if (owner) {
    // Keeps the owner's record alive through the loop, so the decrement below touches valid memory
    // even if the owner is deleted.
    ownerScope = std::make_unique<DispatchScope>(owner);
    ++owner->modalChildren;
    // While modalChildren is above zero, applyEnabled disables the owner's native window.
    owner->applyEnabled();
  }
  // If showing did not make the window visible, no loop runs and the result returns at once.
  if (s->native && s->native->isVisible()) {
    std::unique_ptr<backend::ModalLoop> loop = backend::createModalLoop();
    // showChanged and destroyWindow end the run through this pointer.
    s->modalLoop = loop.get();
    loop->run();  // until hidden, destroyed or WM_QUIT
    s->modalLoop = nullptr;
  }
  if (owner) {
    --owner->modalChildren;
    // Re-enables the owner only when no other modal child remains and it is enabled itself.
    owner->applyEnabled();
  }
  return s->closeResult;
}

void WindowImplBase::close(int result) {
  // Posted rather than handled now, so WM_CLOSE runs on a later turn of the loop and its wParam
  // becomes closeResult.
  if (state_->hwnd) postMessage(state_->hwnd, WM_CLOSE, static_cast<WPARAM>(result), 0);
}

// true: onFinalMessage follows the teardown.
void WindowImplBase::destroy() { state_->destroyWindow(true); }

void WindowImplBase::setIcon(int id) {
  if (!state_->native) return;
  auto bytes = platform::findResource("ICON", id);
  if (!bytes.empty()) state_->native->setIcon(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void WindowImplBase::setEnabled(bool on) {
  state_->enabled = on;
  state_->applyEnabled();
}

bool WindowImplBase::isEnabled() const { return state_->enabled && state_->modalChildren == 0; }

void WindowImplBase::setFocus() {
  if (state_->native) state_->native->activate();
}

Control* WindowImplBase::root() const { return state_->root.get(); }

Control* WindowImplBase::findControl(std::string_view name) const {
  Control* r = state_->root.get();
  if (!r || name.empty()) return nullptr;
  if (r->name() == name) return r;
  // The root itself is checked first; otherwise the name is looked up through the container's
  // find().
  if (r->isContainer()) return static_cast<Container*>(r)->find(name);
  return nullptr;
}

Control* WindowImplBase::focusedControl() const { return state_->focused; }

Size WindowImplBase::measureText(std::string_view text, int fontIndex) const {
  return state_->native ? state_->native->measureText(text, fontIndex) : Size{};
}

LRESULT WindowImplBase::handleCustomMessage(std::uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

void WindowImplBase::defaultKey(WPARAM vk, bool down) {
  WindowState* s = state_.get();
  auto* button = dynamic_cast<Button*>(s->focused);
  bool usable = button && button->isEnabled() && button->isReallyVisible();
  if (vk == VK_RETURN) {
    // Enter presses a focused push button (a check box or radio button is
    // not pressed by Enter, as on Windows).
    if (down && usable && !dynamic_cast<Option*>(button)) button->activate();
  } else if (vk == VK_SPACE) {
    // Space presses the focused button and clicks it when it goes up.
    if (down) {
      // Remembers which button space went down on; setFocusControl clears this when focus moves
      // elsewhere.
      s->keyPushed = usable ? button : nullptr;
    } else if (s->keyPushed) {
      // A release clicks only the button still focused and usable; any other release just clears
      // keyPushed.
      bool same = s->keyPushed == button && usable;
      s->keyPushed = nullptr;
      if (same) button->activate();
    }
  }
}

LRESULT WindowImplBase::handleMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  LRESULT r = handleCustomMessage(msg, wParam, lParam, handled);
  // A derived class swallows a message by setting handled.
  if (handled) return r;
  switch (msg) {
    case WM_CLOSE:
      // A WM_CLOSE arriving after the window is gone is ignored.
      if (!state_->hwnd) return 0;
      state_->closeResult = static_cast<int>(wParam);
      state_->destroyWindow(true);  // may delete this
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    case WM_SYSCOMMAND:
      // The low four bits are cleared before comparing against the SC_ values.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          // As DefWindowProc: the close command becomes WM_CLOSE.
          return handleMessage(WM_CLOSE, 0, 0);
        case SC_MINIMIZE:
          showWindow(SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          showWindow(SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    case WM_KEYDOWN:
    case WM_KEYUP:
      defaultKey(wParam, msg == WM_KEYDOWN);
      return 0;
    default:
      return 0;
  }
}

void WindowImplBase::sendNotify(Control* sender, NotifyType type, WPARAM w, LPARAM l) {
  // No notifications once the window has been destroyed.
  if (!state_->hwnd) return;
  Notify n;
  n.type = type;
  n.sender = sender;
  n.wParam = w;
  n.lParam = l;
  // Without a native window ptMouse keeps its default.
  if (state_->native) n.ptMouse = state_->native->cursorPos();
  notify(n);
}

}  // namespace ui
