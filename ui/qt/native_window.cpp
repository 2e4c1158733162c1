/*
 * Puts each toolkit window on screen as a frameless, translucent QWidget that paints the window's
 * control tree and hands mouse, key, close and activation events to the WindowState, which does
 * the routing. QtNativeWindow owns that widget and the window's timers, and implements
 * backend::NativeWindow so shared code can show, move, focus and time the window without Qt.
 * Teardown is deferred: the destructor clears the widget's state pointer and gives the widget and
 * timers to deleteLater, so an event or timeout already running finishes first; every handler
 * checks state for null.
 */
#include "ui/qt/native_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "ui/qt/paint.h"
#include "ui/qt/qt_helpers.h"
#include "ui/window.h"
#include "ui/window_registry.h"

namespace ui {

namespace {

// static_cast truncates toward zero, so a position of 10.7 lands on pixel 10.
Point toPoint(const QPointF& p) { return Point{static_cast<int>(p.x()), static_cast<int>(p.y())}; }

// Maps the few Qt keys the routing reacts to onto Windows virtual-key codes; any other key becomes
// 0.
WPARAM virtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return VK_RETURN;
    case Qt::Key_Escape:
      return VK_ESCAPE;
    case Qt::Key_Space:
      return VK_SPACE;
    case Qt::Key_F4:
      return VK_F4;
    default:
      // Qt's codes for digits and capital letters equal their ASCII values, which the virtual-key
      // codes share, so they pass through unchanged.
      if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<WPARAM>(qtKey);
      if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<WPARAM>(qtKey);
      return 0;
  }
}

}  // namespace

// --- WindowWidget ---

WindowWidget::WindowWidget(WindowState* s, Qt::WindowFlags flags) : QWidget(nullptr, flags), state(s) {
  // Tracking delivers moves with no button down, which hover needs; translucency lets the round
  // corners show through.
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
}

void WindowWidget::paintEvent(QPaintEvent* e) {
  if (!state || !state->root) return;
  if (state->layoutDirty && state->fitHeight) {
    // Fitting resizes the window: not in the middle of painting it. The
    // queued layout comes next and repaints.
    state->native->queueLayout();
  } else {
    state->relayoutIfDirty();
  }
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (state->roundCorner.cx > 0) {
    // Everything below is clipped to the window's round corners; controls
    // narrow this clip, never replace it.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), state->roundCorner.cx, state->roundCorner.cy);
    p.setClipPath(path);
  }
  // e->rect() is the damaged area, so controls can skip what lies outside it.
  PaintContext pc{&p, state, e->rect()};
  state->root->paint(pc);
}

void WindowWidget::resizeEvent(QResizeEvent*) {
  if (state) state->resized(Size{width(), height()});
}

void WindowWidget::mouseMoveEvent(QMouseEvent* e) {
  if (state) state->mouseMove(toPoint(e->position()));
}

void WindowWidget::leaveEvent(QEvent*) {
  if (state) state->mouseLeave();
}

void WindowWidget::mousePressEvent(QMouseEvent* e) {
  if (!state || e->button() != Qt::LeftButton) return;
  // Only when the state answers moveWindow does the window manager drag the frameless window;
  // windowHandle() is null until a native window exists.
  if (state->mouseDown(toPoint(e->position())) == WindowState::Press::moveWindow && windowHandle()) {
    windowHandle()->startSystemMove();
  }
}

void WindowWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (state && e->button() == Qt::LeftButton) state->mouseUp(toPoint(e->position()));
}

void WindowWidget::mouseDoubleClickEvent(QMouseEvent* e) {
  if (state && e->button() == Qt::LeftButton) state->doubleClick(toPoint(e->position()));
}

void WindowWidget::wheelEvent(QWheelEvent* e) {
  if (state) state->wheel(toPoint(e->position()), e->angleDelta().y());
}

void WindowWidget::keyPressEvent(QKeyEvent* e) {
  if (state) state->key(virtualKey(e->key()), true, e->modifiers() & Qt::AltModifier);
}

void WindowWidget::keyReleaseEvent(QKeyEvent* e) {
  // Held keys repeat press and release; each repeated press reaches the state, but only the
  // physical release does.
  if (state && !e->isAutoRepeat()) state->key(virtualKey(e->key()), false, e->modifiers() & Qt::AltModifier);
}

void WindowWidget::closeEvent(QCloseEvent* e) {
  // The desktop asked to close the window (window manager, Alt+F4 handled
  // by it): the program decides, as with the system menu's close on Windows.
  e->ignore();
  // With the event ignored Qt leaves the window open; closing is left to closeRequested.
  if (state) state->closeRequested();
}

bool WindowWidget::event(QEvent* e) {
  // Activation changes reach the state first; every event still goes on to QWidget.
  if (state && (e->type() == QEvent::WindowActivate || e->type() == QEvent::WindowDeactivate)) {
    state->activated(e->type() == QEvent::WindowActivate);
  }
  return QWidget::event(e);
}

// --- QtNativeWindow ---

QtNativeWindow::QtNativeWindow(WindowState& s) : state_(s) {
  // No frame, so the skin draws the whole window; the Windows extended styles map onto Qt's
  // stay-on-top and tool-window hints.
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (s.exStyle & WS_EX_TOPMOST) flags |= Qt::WindowStaysOnTopHint;
  if (s.exStyle & WS_EX_TOOLWINDOW) flags |= Qt::Tool;
  widget_ = new WindowWidget(&s, flags);
  widget_->setWindowTitle(qs(s.title));
  widget_->setObjectName(qs(s.className));
  // winId() creates the native window so windowHandle() is non-null, then the owner's QWindow
  // becomes the transient parent, keeping this window above it; an unregistered parent or an owner
  // with no widget is skipped.
  if (WindowImplBase* owner = registeredWindow(s.parent)) {
    if (WindowWidget* ow = widgetOf(*owner->state())) {
      widget_->winId();
      if (widget_->windowHandle() && ow->windowHandle())
        widget_->windowHandle()->setTransientParent(ow->windowHandle());
    }
  }
}

QtNativeWindow::~QtNativeWindow() {
  // A timer or an event of this window may be running right now: stop
  // everything at once, free it when control is back in the loop.
  for (auto& [id, timer] : timers_) {
    timer->stop();
    timer->deleteLater();
  }
  widget_->hide();
  // With state null, every handler and a queued layout return without touching the WindowState
  // being destroyed.
  widget_->state = nullptr;
  widget_->deleteLater();
}

void QtNativeWindow::setTitle(const std::string& title) { widget_->setWindowTitle(qs(title)); }

// Maps Windows show commands onto Qt; any command not listed just shows the widget.
void QtNativeWindow::show(int cmd) {
  switch (cmd) {
    case SW_HIDE:
      widget_->hide();
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      widget_->showMinimized();
      break;
    case SW_RESTORE:
      if (widget_->isMinimized()) {
        widget_->showNormal();
      } else {
        widget_->show();
      }
      break;
    case SW_SHOWNOACTIVATE:
      // The attribute stays set after this show until bringToFront clears it.
      widget_->setAttribute(Qt::WA_ShowWithoutActivating);
      widget_->show();
      break;
    default:
      widget_->show();
      break;
  }
}

bool QtNativeWindow::isVisible() const { return widget_->isVisible(); }

bool QtNativeWindow::isMinimized() const { return widget_->isMinimized(); }

bool QtNativeWindow::isActive() const { return widget_->isVisible() && widget_->isActiveWindow(); }

void QtNativeWindow::bringToFront() {
  if (widget_->isMinimized()) {
    widget_->showNormal();
  } else {
    widget_->show();
  }
  // Clears what SW_SHOWNOACTIVATE may have left, so activateWindow can take focus.
  widget_->setAttribute(Qt::WA_ShowWithoutActivating, false);
  widget_->raise();
  widget_->activateWindow();
}

Rect QtNativeWindow::geometry() const {
  QRect g = widget_->geometry();
  // Right and bottom are exclusive: a 100x50 window at (10,20) gives {10,20,110,70}.
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void QtNativeWindow::setGeometry(const Rect& r) { widget_->setGeometry(toQRect(r)); }

void QtNativeWindow::setEnabled(bool on) { widget_->setEnabled(on); }

void QtNativeWindow::takeKeyboardFocus() {
  QWidget* f = QApplication::focusWidget();
  // Focus moves to the window only from a child of it, such as an edit's line edit; focus
  // elsewhere is left alone.
  if (f && f != widget_ && widget_->isAncestorOf(f)) widget_->setFocus(Qt::OtherFocusReason);
}

void QtNativeWindow::activate() {
  widget_->activateWindow();
  widget_->setFocus(Qt::OtherFocusReason);
}

void QtNativeWindow::setIcon(const std::string& bytes) {
  QPixmap pm;
  // Bytes that do not decode as an image leave the icon unchanged.
  if (pm.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()))) {
    widget_->setWindowIcon(QIcon(pm));
  }
}

void QtNativeWindow::update() { widget_->update(); }

void QtNativeWindow::setToolTip(const std::string& text) { widget_->setToolTip(qs(text)); }

Point QtNativeWindow::cursorPos() const {
  QPoint p = widget_->mapFromGlobal(QCursor::pos());
  return Point{p.x(), p.y()};
}

Size QtNativeWindow::measureText(std::string_view text, int fontIndex) const {
  // Same font resolution as painting, so a bad index measures with the default font.
  QFontMetrics fm(fontOf(state_, fontIndex));
  return Size{fm.horizontalAdvance(qs(text)), fm.height()};
}

void QtNativeWindow::setTimer(std::uintptr_t id, std::uint32_t ms) {
  // operator[] inserts a null entry on first use of an id; later calls restart the same timer with
  // the new interval.
  QTimer*& timer = timers_[id];
  if (!timer) {
    timer = new QTimer;
    HWND hwnd = state_.hwnd;
    QObject::connect(timer, &QTimer::timeout, timer, [hwnd, id] { windowTimerFired(hwnd, id); });
  }
  // A QTimer repeats unless single-shot, so this fires every ms milliseconds until killTimer.
  timer->start(static_cast<int>(ms));
}

void QtNativeWindow::killTimer(std::uintptr_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // It may be the one firing now.
  it->second->stop();
  it->second->deleteLater();
  // Erasing the entry lets a later setTimer with this id build a fresh timer.
  timers_.erase(it);
}

void QtNativeWindow::queueLayout() {
  // At most one layout is queued per widget; requests before it runs merge into it.
  if (widget_->layoutQueued) return;
  widget_->layoutQueued = true;
  WindowWidget* w = widget_;
  // Runs only while the widget exists; a destroyed window's widget has no state.
  QMetaObject::invokeMethod(
      w,
      [w] {
        // Cleared before laying out, so a layout that asks for another one queues it.
        w->layoutQueued = false;
        if (w->state) w->state->relayoutIfDirty();
      },
      Qt::QueuedConnection);
}

// A duration of 0 keeps the alert until the window is activated.
void QtNativeWindow::alert() { QApplication::alert(widget_, 0); }

WindowWidget* widgetOf(const WindowState& state) {
  return state.native ? static_cast<QtNativeWindow*>(state.native.get())->widget() : nullptr;
}

namespace backend {

std::unique_ptr<NativeWindow> createNativeWindow(WindowState& state) { return std::make_unique<QtNativeWindow>(state); }

}  // namespace backend

}  // namespace ui
