#include "ui/window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include "base/logging.h"
#include "platform/resources.h"
#include "ui/application.h"
#include "ui/desktop.h"
#include "ui/messages.h"
#include "ui/qt/internal.h"

namespace ui {

namespace {

std::string normaliseFolder(std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

Point toPoint(const QPointF& p) { return Point{static_cast<int>(p.x()), static_cast<int>(p.y())}; }

// The deepest control at |p| that takes the mouse.
Control* hitTest(WindowState* s, Point p) {
  if (!s->root) return nullptr;
  Control* c = s->root->findAt(p);
  while (c && (!c->isEnabled() || !c->isMouseEnabled())) c = c->parent();
  return c;
}

bool inCaption(WindowState* s, Point p) {
  const Rect& cap = s->caption;
  if (cap.bottom <= 0 || !s->widget) return false;
  int w = s->widget->width();
  return p.x >= cap.left && p.x < w - cap.right && p.y >= cap.top && p.y < cap.bottom;
}

WPARAM virtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    default:
      if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<WPARAM>(qtKey);
      if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<WPARAM>(qtKey);
      return 0;
  }
}

}  // namespace

// --- WindowState ---

WindowState::~WindowState() = default;

QFont WindowState::font(int index) const {
  if (index < 0 || index >= static_cast<int>(fonts.size()) || fonts[index].face.empty()) {
    index = defaultFont;
  }
  if (index >= 0 && index < static_cast<int>(fonts.size()) && !fonts[index].face.empty()) {
    return makeFont(fonts[index]);
  }
  return makeFont(FontInfo{"", 12, false, false, false});
}

void WindowState::relayout() {
  layoutDirty = false;
  if (!root || !widget) return;
  root->setPos(Rect{0, 0, widget->width(), widget->height()});
}

void WindowState::invalidate() {
  if (widget) widget->update();
}

void WindowState::setHot(Control* c) {
  if (c == hot) return;
  Control* old = hot;
  hot = c;
  if (old) old->onMouseLeave();
  if (hot != c) return;  // the handler changed things
  if (c) {
    c->onMouseEnter();
    if (widget) widget->setToolTip(qs(c->toolTip()));
  } else if (widget) {
    widget->setToolTip(QString());
  }
}

void WindowState::setFocusControl(Control* c) {
  if (c == focused) return;
  Control* old = focused;
  focused = c;
  if (old) {
    if (auto* e = dynamic_cast<Edit*>(old); e && e->native() && e->native()->edit && widget) {
      if (e->native()->edit->hasFocus()) widget->setFocus(Qt::OtherFocusReason);
    }
    old->onFocusChanged(false);
  }
  if (focused == c && c) c->onFocusChanged(true);
}

void WindowState::forget(Control* c) {
  if (hot == c) hot = nullptr;
  if (pushed == c) pushed = nullptr;
  if (focused == c) focused = nullptr;
}

void WindowState::destroyWindow(bool finalMessage) {
  if (!hwnd || destroying) return;
  destroying = true;
  HWND h = hwnd;
  // Owned windows go first, as on Windows.
  for (HWND other : topLevelWindows()) {
    WindowImplBase* w = windowFromHandle(other);
    if (w && w->parentHwnd() == h) w->destroy();
  }
  self->handleMessage(WM_DESTROY, 0, 0);
  // A timer may be the one whose procedure is closing the window: let Qt free
  // them once their signals are done.
  for (auto& [id, t] : timers) {
    if (t.timer) {
      t.timer->stop();
      t.timer.release()->deleteLater();
    }
  }
  timers.clear();
  if (publisher) publisher.release()->deleteLater();
  unregisterWindow(h);
  hwnd = 0;
  hot = pushed = focused = nullptr;
  if (root && root->isContainer()) {
    static_cast<Container*>(root.get())->forEach([](Control* c) {
      if (auto* combo = dynamic_cast<Combo*>(c)) combo->closeDropDown();
    });
  }
  if (widget) {
    widget->hide();
    widget->state = nullptr;
    widget.release()->deleteLater();
  }
  if (modalLoop) {
    if (modalResult) *modalResult = closeResult;
    modalLoop->exit(0);
    modalLoop = nullptr;
    modalResult = nullptr;
  }
  destroying = false;
  if (finalMessage) self->onFinalMessage(h);  // may delete the window object
}

// --- WindowWidget ---

WindowWidget::WindowWidget(WindowState* s, Qt::WindowFlags flags) : QWidget(nullptr, flags), state(s) {
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void WindowWidget::paintEvent(QPaintEvent* e) {
  if (!state || !state->root) return;
  if (state->layoutDirty) state->relayout();
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (state->roundCorner.cx > 0) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), state->roundCorner.cx, state->roundCorner.cy);
    p.setClipPath(path);
  }
  PaintContext pc{&p, state, e->rect()};
  state->root->paint(pc);
}

void WindowWidget::resizeEvent(QResizeEvent*) {
  if (state) state->relayout();
}

void WindowWidget::mouseMoveEvent(QMouseEvent* e) {
  if (!state) return;
  if (state->layoutDirty) state->relayout();
  Point p = toPoint(e->position());
  Control* c = hitTest(state, p);
  if (state->pushed && c != state->pushed) c = nullptr;
  state->setHot(c);
}

void WindowWidget::leaveEvent(QEvent*) {
  if (state) state->setHot(nullptr);
}

void WindowWidget::mousePressEvent(QMouseEvent* e) {
  if (!state || e->button() != Qt::LeftButton) return;
  if (state->layoutDirty) state->relayout();
  Point p = toPoint(e->position());
  Control* c = hitTest(state, p);
  state->setHot(c);
  if (!state) return;
  if ((!c || (!c->isActivatable() && !c->richEvents())) && inCaption(state, p)) {
    if (windowHandle()) windowHandle()->startSystemMove();
    return;
  }
  if (!c) return;
  state->pushed = c;
  HWND h = state->hwnd;
  c->setFocus();
  if (!ui::isWindow(h) || !state || state->pushed != c) return;
  c->onButtonDown(p);
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!state || e->button() != Qt::LeftButton) return;
  Control* c = state->pushed;
  if (!c) return;
  state->pushed = nullptr;
  Point p = toPoint(e->position());
  bool inside = c->isReallyVisible() && c->pos().contains(p);
  c->onButtonUp(p, inside);
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (!state || e->button() != Qt::LeftButton) return;
  Point p = toPoint(e->position());
  Control* c = hitTest(state, p);
  if ((!c || (!c->isActivatable() && !c->richEvents())) && inCaption(state, p)) {
    state->self->handleMessage(WM_NCLBUTTONDBLCLK, 2 /*HTCAPTION*/, (p.y << 16) | (p.x & 0xFFFF));
    return;
  }
  mousePressEvent(e);
}

void WindowWidget::wheelEvent(QWheelEvent* e) {
  if (!state) return;
  Control* c = hitTest(state, toPoint(e->position()));
  for (; c; c = c->parent()) {
    if (auto* list = dynamic_cast<List*>(c)) {
      list->scrollBy(-e->angleDelta().y() / 4);
      return;
    }
  }
}

void WindowWidget::keyPressEvent(QKeyEvent* e) {
  if (!state) return;
  WPARAM vk = virtualKey(e->key());
  if (vk) state->self->handleMessage(WM_KEYDOWN, vk, 0);
}

void WindowWidget::closeEvent(QCloseEvent* e) {
  // The desktop asked to close the window: the program decides, as with
  // WM_CLOSE from the system menu.
  e->ignore();
  if (state && state->hwnd) postMessage(state->hwnd, WM_CLOSE, 0, 0);
}

void WindowWidget::focusInEvent(QFocusEvent* e) { QWidget::focusInEvent(e); }

void WindowWidget::focusOutEvent(QFocusEvent* e) { QWidget::focusOutEvent(e); }

bool WindowWidget::event(QEvent* e) {
  if (state && state->hwnd) {
    if (e->type() == QEvent::WindowActivate) {
      state->self->handleMessage(WM_SETFOCUS, 0, 0);
    } else if (e->type() == QEvent::WindowDeactivate) {
      state->self->handleMessage(WM_KILLFOCUS, 0, 0);
    }
  }
  return QWidget::event(e);
}

// --- WindowImplBase ---

WindowImplBase::WindowImplBase() : state_(std::make_unique<WindowState>(this)) {}

WindowImplBase::~WindowImplBase() {
  if (state_->hwnd) state_->destroyWindow(false);
  // Controls may call back into the state while they go.
  state_->root.reset();
}

std::string windowClassNameOf(const WindowImplBase& window) { return window.windowClassName(); }

HWND WindowImplBase::create(HWND parent, std::string_view title, std::uint32_t style, std::uint32_t exStyle, int x,
                            int y, int cx, int cy) {
  if (state_->hwnd) return state_->hwnd;
  if (!Application::exists() || !Application::isUiThread()) {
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
  s.fonts.clear();
  s.defaultFont = -1;
  s.root.reset();
  if (!buildLayout(s, s.folder + skinFile())) return 0;

  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  if (exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  s.widget = std::make_unique<WindowWidget>(&s, flags);
  s.widget->setWindowTitle(qs(s.title));
  s.widget->setObjectName(qs(s.className));
  if (WindowImplBase* p = windowFromHandle(parent); p && p->state_->widget && p->state_->widget->windowHandle()) {
    s.widget->winId();
    if (s.widget->windowHandle()) s.widget->windowHandle()->setTransientParent(p->state_->widget->windowHandle());
  }
  s.hwnd = registerWindow(this, s.className, s.title);

  int w = s.initSize.cx > 0 ? s.initSize.cx : (cx == CW_USEDEFAULT || cx <= 0 ? 400 : cx);
  int h = s.initSize.cy > 0 ? s.initSize.cy : (cy == CW_USEDEFAULT || cy <= 0 ? 300 : cy);
  int px = x == CW_USEDEFAULT ? 0 : x;
  int py = y == CW_USEDEFAULT ? 0 : y;
  s.widget->setGeometry(px, py, w, h);
  s.root->attach(this, nullptr);
  s.relayout();

  HWND hwnd = s.hwnd;
  initWindow();
  if (!ui::isWindow(hwnd)) return 0;
  s.relayout();
  sendNotify(s.root.get(), "windowinit");
  if (!ui::isWindow(hwnd)) return 0;
  if (style & WS_VISIBLE) showWindow(SW_SHOW);
  return hwnd;
}

HWND WindowImplBase::hwnd() const { return state_->hwnd; }
HWND WindowImplBase::parentHwnd() const { return state_->parent; }

std::string WindowImplBase::title() const { return state_->title; }

void WindowImplBase::setTitle(std::string_view title) {
  state_->title = std::string(title);
  if (state_->widget) state_->widget->setWindowTitle(qs(state_->title));
  if (state_->hwnd) updateWindowTitle(state_->hwnd, state_->title);
}

void WindowImplBase::showWindow(int cmd) {
  QWidget* w = state_->widget.get();
  if (!w) return;
  bool was = w->isVisible();
  switch (cmd) {
    case SW_HIDE:
      w->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      w->showMinimized();
      break;
    case SW_RESTORE:
      if (w->isMinimized()) {
        w->showNormal();
      } else {
        w->show();
      }
      break;
    case SW_SHOWNOACTIVATE:
      w->setAttribute(Qt::WA_ShowWithoutActivating);
      w->show();
      break;
    default:
      w->show();
      break;
  }
  if (state_->layoutDirty) state_->relayout();
  bool now = w->isVisible();
  if (state_->root) state_->root->onVisibilityChanged();
  if (was != now) handleMessage(WM_SHOWWINDOW, now ? 1 : 0, 0);
}

bool WindowImplBase::isVisible() const { return state_->widget && state_->widget->isVisible(); }
bool WindowImplBase::isMinimized() const { return state_->widget && state_->widget->isMinimized(); }

void WindowImplBase::centerWindow() {
  if (!state_->widget) return;
  Rect wr = windowRect();
  Rect area = workArea();
  Rect center = area;
  if (WindowImplBase* p = windowFromHandle(state_->parent); p && p->isVisible() && !p->isMinimized()) {
    center = p->windowRect();
  }
  int x = (center.left + center.right) / 2 - wr.width() / 2;
  int y = (center.top + center.bottom) / 2 - wr.height() / 2;
  if (x < area.left) {
    x = area.left;
  } else if (x + wr.width() > area.right) {
    x = area.right - wr.width();
  }
  if (y < area.top) {
    y = area.top;
  } else if (y + wr.height() > area.bottom) {
    y = area.bottom - wr.height();
  }
  setWindowPos(x, y, wr.width(), wr.height());
}

Rect WindowImplBase::windowRect() const {
  if (!state_->widget) return Rect{};
  QRect g = state_->widget->geometry();
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void WindowImplBase::setWindowPos(int x, int y, int cx, int cy) {
  if (!state_->widget) return;
  state_->widget->setGeometry(x, y, std::max(cx, 0), std::max(cy, 0));
  state_->relayout();
  state_->invalidate();
}

void WindowImplBase::moveWindow(int x, int y, int cx, int cy) { setWindowPos(x, y, cx, cy); }

int WindowImplBase::showModal() {
  HWND h = state_->hwnd;
  if (!h) return -1;
  HWND parent = state_->parent;
  showWindow(SW_SHOW);
  if (WindowImplBase* p = windowFromHandle(parent)) p->setEnabled(false);
  int result = 0;
  if (ui::isWindow(h)) {
    QEventLoop loop;
    state_->modalLoop = &loop;
    state_->modalResult = &result;
    LoopScope scope;
    loop.exec();
    if (ui::isWindow(h)) {  // left by WM_QUIT while the window stays
      state_->modalLoop = nullptr;
      state_->modalResult = nullptr;
      result = state_->closeResult;
    }
  }
  if (WindowImplBase* p = windowFromHandle(parent)) p->setEnabled(true);
  return result;
}

void WindowImplBase::close(int result) {
  if (state_->hwnd) postMessage(state_->hwnd, WM_CLOSE, static_cast<WPARAM>(result), 0);
}

void WindowImplBase::destroy() { state_->destroyWindow(true); }

void WindowImplBase::setIcon(int id) {
  if (!state_->widget) return;
  auto bytes = platform::findResource("ICON", id);
  if (bytes.empty()) return;
  QPixmap pm;
  if (pm.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()))) {
    state_->widget->setWindowIcon(QIcon(pm));
  }
}

void WindowImplBase::setEnabled(bool on) {
  if (state_->widget) state_->widget->setEnabled(on);
}

void WindowImplBase::setFocus() {
  if (!state_->widget) return;
  state_->widget->activateWindow();
  state_->widget->setFocus(Qt::OtherFocusReason);
}

Control* WindowImplBase::root() const { return state_->root.get(); }

Control* WindowImplBase::findControl(std::string_view name) const {
  Control* r = state_->root.get();
  if (!r || name.empty()) return nullptr;
  if (r->name() == name) return r;
  if (r->isContainer()) return static_cast<Container*>(r)->find(name);
  return nullptr;
}

Control* WindowImplBase::focusedControl() const { return state_->focused; }

Size WindowImplBase::measureText(std::string_view text, int fontIndex) const {
  QFontMetrics fm(state_->font(fontIndex));
  return Size{fm.horizontalAdvance(qs(text)), fm.height()};
}

LRESULT WindowImplBase::handleCustomMessage(std::uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::handleMessage(std::uint32_t msg, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  LRESULT r = handleCustomMessage(msg, wParam, lParam, handled);
  if (handled) return r;
  switch (msg) {
    case WM_CLOSE:
      if (!state_->hwnd) return 0;
      state_->closeResult = static_cast<int>(wParam);
      state_->destroyWindow(true);  // may delete this
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    default:
      return 0;
  }
}

void WindowImplBase::sendNotify(Control* sender, std::string_view type, WPARAM w, LPARAM l) {
  if (!state_->hwnd) return;
  Notify n;
  n.type = std::string(type);
  n.sender = sender;
  n.wParam = w;
  n.lParam = l;
  if (state_->widget) {
    QPoint p = state_->widget->mapFromGlobal(QCursor::pos());
    n.ptMouse = Point{p.x(), p.y()};
  }
  notify(n);
}

}  // namespace ui
