/*
 * Drives toolkit windows in tests as a user would, by building Qt mouse, wheel, key and close
 * events and sending them synchronously to a window's widget or a control's Qt object, and
 * captures windows as pictures. Each entry point resolves the widget first, which also runs any
 * pending layout so control positions are current, and does nothing when there is none. Multi-step
 * gestures hold a QPointer and stop once a step destroyed the widget. processEventsFor lets queued
 * work, timers and deferred deletes run between steps.
 */
#include "ui/testing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include "platform/resources.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/qt/native_controls.h"
#include "ui/qt/native_window.h"
#include "ui/qt/qt_helpers.h"
#include "ui/skin.h"
#include "ui/window.h"
#include "ui/window_registry.h"
#include "ui/window_state.h"

namespace ui::testing {

namespace {

QWidget* widgetOf(WindowImplBase* window) {
  if (!window) return nullptr;
  // Laying out first makes control rects and the widget size current before a point is computed.
  window->state()->relayoutIfDirty();
  return ui::widgetOf(*window->state());
}

QWidget* widgetOf(Control* c) { return c ? widgetOf(c->window()) : nullptr; }

QPointF centreOf(Control* c) {
  Rect r = c->pos();
  // Right and bottom are exclusive, so {0,0,100,40} gives centre (50,20).
  return QPointF((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

int qtKey(int vk) {
  switch (vk) {
    case VK_RETURN:
      return Qt::Key_Return;
    case VK_ESCAPE:
      return Qt::Key_Escape;
    case VK_SPACE:
      return Qt::Key_Space;
    case VK_F4:
      return Qt::Key_F4;
    default:
      return vk;  // digits and capital letters share their codes
  }
}

}  // namespace

bool loadLinkedSkin() {
  auto bytes = platform::findResource(platform::kSkinResourceType, platform::kSkinResourceId);
  // False when the resource is absent or empty, or setSkinZip rejects it.
  return !bytes.empty() && setSkinZip(bytes.data(), bytes.size());
}

void hover(Control* c) {
  QWidget* w = widgetOf(c);
  if (w) sendMouse(w, QEvent::MouseMove, centreOf(c), Qt::NoButton, Qt::NoButton);
}

void leave(Control* c) {
  QWidget* w = widgetOf(c);
  if (!w) return;
  // A point of the window outside the control, else leaving the window.
  Rect r = c->pos();
  QPointF outside(-1, -1);
  // Tries points 1 pixel inside the four corners in this order; the first outside the control's
  // rect is used.
  for (QPointF p : {QPointF(1, 1), QPointF(w->width() - 2, w->height() - 2), QPointF(1, w->height() - 2),
                    QPointF(w->width() - 2, 1)}) {
    if (!r.contains(Point{static_cast<int>(p.x()), static_cast<int>(p.y())})) {
      outside = p;
      break;
    }
  }
  if (outside.x() >= 0) {
    sendMouse(w, QEvent::MouseMove, outside, Qt::NoButton, Qt::NoButton);
  } else {
    // The control covers every corner, so only leaving the window can un-hover it.
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
}

void pressButton(Control* c) {
  QWidget* w = widgetOf(c);
  if (!w) return;
  QPointer<QWidget> guard(w);
  // Moving first makes the control hot, as a real pointer reaches it before pressing; no release
  // follows, leaving that to releaseButton.
  sendMouse(w, QEvent::MouseMove, centreOf(c), Qt::NoButton, Qt::NoButton);
  if (guard) sendMouse(w, QEvent::MouseButtonPress, centreOf(c), Qt::LeftButton, Qt::LeftButton);
}

void releaseButton(Control* c) {
  QWidget* w = widgetOf(c);
  if (w) sendMouse(w, QEvent::MouseButtonRelease, centreOf(c), Qt::LeftButton, Qt::NoButton);
}

void click(Control* c) {
  QWidget* w = widgetOf(c);
  if (!w) return;
  QPointer<QWidget> guard(w);
  QPointF p = centreOf(c);
  sendMouse(w, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
  if (guard) sendMouse(w, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  if (guard) sendMouse(w, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
}

void doubleClickAt(WindowImplBase* window, Point p) {
  QWidget* w = widgetOf(window);
  if (!w) return;
  QPointF q(p.x, p.y);
  QPointer<QWidget> guard(w);
  // Only the double-click and its release are sent, so the state sees doubleClick then mouseUp.
  QMouseEvent e(QEvent::MouseButtonDblClick, q, w->mapToGlobal(q), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
  if (guard) sendMouse(w, QEvent::MouseButtonRelease, q, Qt::LeftButton, Qt::NoButton);
}

void drag(WindowImplBase* window, Point from, Point to) {
  QWidget* w = widgetOf(window);
  if (!w) return;
  QPointer<QWidget> guard(w);
  QPointF a(from.x, from.y);
  QPointF b(to.x, to.y);
  sendMouse(w, QEvent::MouseMove, a, Qt::NoButton, Qt::NoButton);
  if (guard) sendMouse(w, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
  // An intermediate move with the button held; from (10,10) to (30,50) it passes (20,30).
  if (guard) sendMouse(w, QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
  if (guard) sendMouse(w, QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
  if (guard) sendMouse(w, QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
}

void wheel(Control* c, int delta) {
  QWidget* w = widgetOf(c);
  if (!w) return;
  QPointF p = centreOf(c);
  // Only the vertical angle delta is set, which wheelEvent passes on.
  QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

bool pickItem(Combo* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return false;
  // Clicks the combo open unless already dropped; with no popup afterwards nothing is picked.
  if (!combo->isDropped()) click(combo);
  QWidget* popup = dropDownWidget(combo);
  if (!combo->isDropped() || !popup) return false;
  // Sums the visible items above index, 28 pixels for one with no fixed height, from y = 1; index
  // 2 after two 28-pixel items gives 57, aimed at 61.
  int y = 1;
  for (int i = 0; i < index; ++i) {
    Control* c = combo->itemAt(i);
    if (c->isVisible()) y += c->fixedHeight() > 0 ? c->fixedHeight() : 28;
  }
  QPointF p(popup->width() / 2.0, y + 4);
  QPointer<QWidget> guard(popup);
  sendMouse(popup, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
  if (guard) sendMouse(popup, QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton);
  if (guard) sendMouse(popup, QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton);
  return true;
}

void typeText(Edit* edit, std::string_view text) {
  QLineEdit* le = nativeLineEdit(edit);
  if (!le) return;
  edit->setFocus();
  le->setFocus(Qt::OtherFocusReason);
  // Cursor to the end without selecting, so text is appended.
  le->end(false);
  QString q = qs(text);
  for (QChar ch : q) {
    QPointer<QLineEdit> guard(le);
    // Key 0 with the character as text makes QLineEdit insert it; one event pair per UTF-16 unit.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(le, &press);
    // A handler of the typed text may destroy the edit; stop then.
    if (!guard) return;
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(le, &release);
  }
}

void pressKey(WindowImplBase* window, int vk, bool alt) {
  QWidget* w = widgetOf(window);
  if (!w) return;
  QPointer<QWidget> guard(w);
  Qt::KeyboardModifiers mods = alt ? Qt::AltModifier : Qt::NoModifier;
  // Space and Return carry their text as a keyboard sends it; other keys carry none.
  QString text = vk == VK_SPACE ? QStringLiteral(" ") : vk == VK_RETURN ? QStringLiteral("\r") : QString();
  QKeyEvent press(QEvent::KeyPress, qtKey(vk), mods, text);
  QApplication::sendEvent(w, &press);
  if (!guard) return;
  QKeyEvent release(QEvent::KeyRelease, qtKey(vk), mods, text);
  QApplication::sendEvent(w, &release);
}

void closeFromDesktop(WindowImplBase* window) {
  QWidget* w = widgetOf(window);
  if (!w) return;
  QCloseEvent e;
  // Reaches closeEvent, which leaves the decision to the state as a window manager's close does.
  QApplication::sendEvent(w, &e);
}

bool processEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    // processEvents does not run deleteLater requests, so they are flushed each round and
    // destroyed objects are really freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Waits at most the time left, at least 1 ms; one round runs even when ms is 0 or less.
    QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, ms - static_cast<int>(t.elapsed())));
  } while (t.elapsed() < ms);
  return true;
}

namespace {

// Copies row by row through constScanLine, so pixels are packed width by height, top row first,
// whatever the image's bytes per line.
Picture pictureOf(const QImage& argb32) {
  Picture picture;
  picture.width = argb32.width();
  picture.height = argb32.height();
  picture.pixels.reserve(static_cast<size_t>(argb32.width()) * argb32.height());
  for (int y = 0; y < argb32.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb32.constScanLine(y));
    picture.pixels.insert(picture.pixels.end(), line, line + argb32.width());
  }
  return picture;
}

}  // namespace

Picture grab(WindowImplBase* window) {
  QWidget* w = widgetOf(window);
  if (!w) return {};
  // ARGB32 makes each pixel one QRgb, as the picture stores it.
  return pictureOf(w->grab().toImage().convertToFormat(QImage::Format_ARGB32));
}

bool saveWindowImage(WindowImplBase* window, const std::filesystem::path& png) {
  QWidget* w = widgetOf(window);
  if (!w) return false;
  QPixmap pm = w->grab();
  return !pm.isNull() && pm.save(QString::fromStdString(png.string()), "PNG");
}

bool saveWindowImage(HWND hwnd, const std::filesystem::path& png) {
  return saveWindowImage(windowFromHandle(hwnd), png);
}

Picture grabScreen(Rect area) {
  // An inverted area gives an empty image, not a negative size.
  const int width = std::max(0, area.right - area.left), height = std::max(0, area.bottom - area.top);
  QImage screen(width, height, QImage::Format_ARGB32);
  screen.fill(QColor::fromRgba(kScreenBackground));
  std::vector<WindowImplBase*> normal, topmost;
  // Visible, non-minimized windows only; topmost ones go last so they are drawn over the rest,
  // each group keeping the registry's order.
  for (HWND hwnd : topLevelWindows()) {
    WindowImplBase* window = registeredWindow(hwnd);
    if (!window || !window->isVisible() || window->isMinimized()) continue;
    (window->state()->exStyle & WS_EX_TOPMOST ? topmost : normal).push_back(window);
  }
  normal.insert(normal.end(), topmost.begin(), topmost.end());
  QPainter painter(&screen);
  for (WindowImplBase* window : normal) {
    QWidget* w = widgetOf(window);
    if (!w) continue;
    const Rect r = window->windowRect();
    // Each window's own rendering is placed at its position relative to the area; what falls
    // outside is clipped.
    painter.drawPixmap(r.left - area.left, r.top - area.top, w->grab());
  }
  painter.end();
  return pictureOf(screen);
}

bool savePicture(const Picture& picture, const std::filesystem::path& png) {
  if (picture.empty()) return false;
  // The image wraps the picture's pixels without copying, with a stride of width times
  // sizeof(Color).
  QImage image(reinterpret_cast<const uchar*>(picture.pixels.data()), picture.width, picture.height,
               picture.width * static_cast<int>(sizeof(Color)), QImage::Format_ARGB32);
  return image.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace ui::testing
