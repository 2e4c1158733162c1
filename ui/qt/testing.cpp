#include "ui/testing.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/resources.h"
#include "ui/qt/internal.h"
#include "ui/skin.h"

namespace ui::testing {

namespace {

QWidget* widgetOf(Control* c) {
  if (!c || !c->window() || !c->window()->state()) return nullptr;
  WindowState* s = c->window()->state();
  if (s->layoutDirty) s->relayout();
  return s->widget.get();
}

QPointF centreOf(Control* c) {
  Rect r = c->pos();
  return QPointF((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
}

void sendMouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

}  // namespace

bool loadLinkedSkin() {
  auto bytes = platform::findResource(platform::kSkinResourceType, platform::kSkinResourceId);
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
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
}

void pressButton(Control* c) {
  QWidget* w = widgetOf(c);
  if (!w) return;
  QPointer<QWidget> guard(w);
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
  if (!window || !window->state()->widget) return;
  QWidget* w = window->state()->widget.get();
  QPointF q(p.x, p.y);
  QPointer<QWidget> guard(w);
  QMouseEvent e(QEvent::MouseButtonDblClick, q, w->mapToGlobal(q), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
  if (guard) sendMouse(w, QEvent::MouseButtonRelease, q, Qt::LeftButton, Qt::NoButton);
}

bool pickItem(Combo* combo, int index) {
  if (!combo || index < 0 || index >= combo->count()) return false;
  if (!combo->isDropped()) click(combo);
  if (!combo->isDropped() || !combo->popupWidget()) return false;
  QWidget* popup = combo->popupWidget();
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
  if (!edit || !edit->native() || !edit->native()->edit) return;
  QLineEdit* le = edit->native()->edit.data();
  edit->setFocus();
  le->setFocus(Qt::OtherFocusReason);
  le->end(false);
  QString q = qs(text);
  for (QChar ch : q) {
    QPointer<QLineEdit> guard(le);
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(le, &press);
    if (!guard) return;
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(le, &release);
  }
}

void pressKey(WindowImplBase* window, int vk) {
  if (!window || !window->state()->widget) return;
  int key = vk == VK_RETURN ? Qt::Key_Return : vk == VK_ESCAPE ? Qt::Key_Escape : vk;
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(window->state()->widget.get(), &e);
}

bool processEventsFor(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents, std::max(1, ms - static_cast<int>(t.elapsed())));
  } while (t.elapsed() < ms);
  return true;
}

bool saveWindowImage(WindowImplBase* window, const std::filesystem::path& png) {
  if (!window || !window->state()->widget) return false;
  WindowState* s = window->state();
  if (s->layoutDirty) s->relayout();
  QPixmap pm = s->widget->grab();
  return !pm.isNull() && pm.save(QString::fromStdString(png.string()), "PNG");
}

bool saveWindowImage(HWND hwnd, const std::filesystem::path& png) {
  return saveWindowImage(windowFromHandle(hwnd), png);
}

}  // namespace ui::testing
