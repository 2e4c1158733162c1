// Combo's drop-down: a Qt popup window listing the combo's items.
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <memory>

#include "ui/controls.h"
#include "ui/qt/native_controls.h"
#include "ui/qt/native_window.h"
#include "ui/qt/qt_helpers.h"
#include "ui/window.h"

namespace ui {

namespace {

class ComboPopupWidget : public QWidget {
 public:
  // Without a parent, Qt::Popup makes this a top-level popup window. The combo stays its only
  // owner.
  explicit ComboPopupWidget(Combo* combo) : QWidget(nullptr, Qt::Popup), combo_(combo) {
    // Mouse tracking delivers move events with no button held, so hot follows the pointer over the
    // rows.
    setMouseTracking(true);
    // close() only hides the widget. It is freed through popup_ in popupClosed, or by deleteLater
    // in the combo's destructor.
    setAttribute(Qt::WA_DeleteOnClose, false);
  }
  // The combo goes: nothing may reach it any more.
  void forgetCombo() { combo_ = nullptr; }
  // Lays out the visible items from y = 1, just inside the frame, as paintEvent does, and returns
  // the item's index among all items (hidden ones included) or -1. For example, with two
  // default-height rows, y 1..28 gives 0, y 29..56 gives 1 and y 57 gives -1.
  int rowAt(QPoint p) const {
    int y = 1;
    for (int i = 0; i < combo_->count(); ++i) {
      Control* c = combo_->itemAt(i);
      if (!c->isVisible()) continue;
      // This height rule must match paintEvent and dropDown, or clicks and drawing drift apart.
      int h = c->fixedHeight() > 0 ? c->fixedHeight() : 28;
      if (p.y() >= y && p.y() < y + h) return i;
      y += h;
    }
    return -1;
  }
  // Index of the row under the pointer, or -1. It drives the highlight and pairs each mouse-enter
  // with a mouse-leave.
  int hot = -1;

 protected:
  // Keeps the combo (and its window's controls) while an event reports to
  // the window, whose handler may end it; null when there is no combo.
  std::unique_ptr<DispatchScope> keepCombo() const {
    // A null result tells every handler to do nothing.
    if (!combo_ || !combo_->window()) return nullptr;
    return std::make_unique<DispatchScope>(combo_->window()->state());
  }

  void paintEvent(QPaintEvent*) override {
    if (!combo_) return;
    QPainter p(this);
    p.fillRect(rect(), toQColor(combo_->dropBoxBkColor()));
    p.setPen(toQColor(0xFFDCDFE6));
    // Shrinking by one pixel keeps the frame inside the widget. The rows start at 1 and are
    // width() - 2 wide so they sit within it.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    int y = 1;
    for (int i = 0; i < combo_->count(); ++i) {
      Control* c = combo_->itemAt(i);
      if (!c->isVisible()) continue;
      int h = c->fixedHeight() > 0 ? c->fixedHeight() : 28;
      QRect r(1, y, width() - 2, h);
      // The hot highlight takes precedence over the selected one.
      if (i == hot) {
        p.fillRect(r, toQColor(combo_->itemHotBkColor()));
      } else if (i == combo_->currentSel()) {
        p.fillRect(r, toQColor(combo_->itemSelectedBkColor()));
      }
      // An item text colour of zero falls back to the combo's item colour. The item font does the
      // same for a negative index.
      Color tc = c->textColor() ? c->textColor() : combo_->itemTextColor();
      p.setPen(toQColor(tc));
      if (combo_->window()) {
        p.setFont(fontOf(*combo_->window()->state(), c->font() >= 0 ? c->font() : combo_->itemFont()));
      }
      Rect tp = c->textPadding();
      // A left padding of zero or less becomes 10. The right padding is used as given.
      int left = tp.left > 0 ? tp.left : 10;
      p.drawText(r.adjusted(left, 0, -tp.right, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 qs(c->text()));
      y += h;
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    auto scope = keepCombo();
    if (!scope) return;
    int r = rowAt(e->position().toPoint());
    // Moving within the same row sends no events and skips the repaint.
    if (r == hot) return;
    int old = hot;
    hot = r;
    // The old row's leave is reported before the new row's enter.
    if (old >= 0) combo_->itemEvent(combo_->item(old), NotifyType::kMouseLeave);
    if (r >= 0) combo_->itemEvent(combo_->item(r), NotifyType::kMouseEnter);
    update();
  }
  void leaveEvent(QEvent*) override {
    auto scope = keepCombo();
    if (!scope) return;
    int old = hot;
    hot = -1;
    if (old >= 0) combo_->itemEvent(combo_->item(old), NotifyType::kMouseLeave);
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    auto scope = keepCombo();
    // Qt delivers presses outside an open popup to the popup itself, so a press outside rect()
    // closes the drop-down.
    if (!scope || !rect().contains(e->position().toPoint())) {
      close();
      return;
    }
    int r = rowAt(e->position().toPoint());
    if (r >= 0) combo_->itemEvent(combo_->item(r), NotifyType::kButtonDown);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    auto scope = keepCombo();
    if (!scope) return;
    int r = rowAt(e->position().toPoint());
    if (r < 0) return;
    // close() hides the widget and only posts popupClosed, so the widget and combo_ outlive this
    // call. The selection is made after the drop-down is hidden.
    Combo* combo = combo_;
    close();
    combo->selectItem(r, false, true);
  }
  void hideEvent(QHideEvent*) override {
    // The combo owns this widget: finish the close after this event.
    backend::postToUiThread([guard = QPointer<ComboPopupWidget>(this)] {
      // The guard covers a widget deleted before the task runs. A null combo_, set by forgetCombo,
      // stops a destroyed combo from being reached.
      if (guard && guard->combo_) guard->combo_->popupClosed();
    });
  }

 private:
  Combo* combo_;
};

}  // namespace

Combo::Combo() {
  hAlign_ = 0;
  textPadding_ = Rect{10, 0, 24, 0};
}

Combo::~Combo() {
  // The drop-down may be reporting right now: cut it off, free it later.
  if (popup_ && popup_->widget) {
    // Releasing ownership keeps popup_'s destruction from deleting a widget whose event handler
    // may be on the stack. deleteLater frees it from the event loop instead.
    auto* w = static_cast<ComboPopupWidget*>(popup_->widget.release());
    w->forgetCombo();
    // Hiding runs hideEvent, whose posted task finds combo_ null and does nothing.
    w->hide();
    w->deleteLater();
  }
}

void Combo::dropDown() {
  if (popup_ || !window_ || !widgetOf(*window_->state())) return;
  WindowImplBase* window = window_;
  // The scope keeps the window's state alive through the kPreDropDown handler. That handler may
  // end the window or open the popup, hence the checks after it.
  DispatchScope scope(window->state());
  notify(NotifyType::kPreDropDown);
  if (!scope.alive() || !window_ || popup_) return;
  WindowWidget* host = widgetOf(*window_->state());
  if (!host) return;
  auto* w = new ComboPopupWidget(this);
  popup_ = std::make_unique<ComboPopup>();
  popup_->widget.reset(w);
  // Two pixels cover the frame's top and bottom lines. For example, three default rows give 2 + 84
  // = 86, and a dropBoxHeight_ of 60 caps that to 60.
  int h = 2;
  for (int i = 0; i < count(); ++i) {
    Control* c = itemAt(i);
    if (c->isVisible()) h += c->fixedHeight() > 0 ? c->fixedHeight() : 28;
  }
  if (dropBoxHeight_ > 0) h = std::min(h, dropBoxHeight_);
  // The popup is top-level, so the point two pixels below the combo is mapped from host
  // coordinates to the screen.
  QPoint origin = host->mapToGlobal(QPoint(pos_.left, pos_.bottom + 2));
  w->setGeometry(origin.x(), origin.y(), pos_.width(), h);
  w->show();
  invalidate();
  notify(NotifyType::kDropDown);
}

QWidget* dropDownWidget(const Combo* combo) { return combo && combo->popup() ? combo->popup()->widget.get() : nullptr; }

void Combo::closeDropDown() {
  // This only hides the widget. The popup object is released later by popupClosed, which hideEvent
  // posts.
  if (popup_ && popup_->widget) popup_->widget->close();
}

void Combo::popupClosed() {
  if (!popup_) return;
  // popup_ is cleared before invalidate and before the widget is destroyed, so anything that
  // checks popup_ meanwhile sees the drop-down closed.
  auto p = std::move(popup_);
  invalidate();
  p.reset();
}

}  // namespace ui
