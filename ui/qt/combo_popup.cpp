// Combo's drop-down: a Qt popup window listing the combo's items.
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "ui/controls.h"
#include "ui/qt/native_controls.h"
#include "ui/qt/native_window.h"
#include "ui/qt/qt_helpers.h"
#include "ui/window.h"

namespace ui {

namespace {

class ComboPopupWidget : public QWidget {
 public:
  explicit ComboPopupWidget(Combo* combo) : QWidget(nullptr, Qt::Popup), combo_(combo) {
    setMouseTracking(true);
    setAttribute(Qt::WA_DeleteOnClose, false);
  }
  int rowAt(QPoint p) const {
    int y = 1;
    for (int i = 0; i < combo_->count(); ++i) {
      Control* c = combo_->itemAt(i);
      if (!c->isVisible()) continue;
      int h = c->fixedHeight() > 0 ? c->fixedHeight() : 28;
      if (p.y() >= y && p.y() < y + h) return i;
      y += h;
    }
    return -1;
  }
  int hot = -1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), toQColor(combo_->dropBoxBkColor()));
    p.setPen(toQColor(0xFFDCDFE6));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    int y = 1;
    for (int i = 0; i < combo_->count(); ++i) {
      Control* c = combo_->itemAt(i);
      if (!c->isVisible()) continue;
      int h = c->fixedHeight() > 0 ? c->fixedHeight() : 28;
      QRect r(1, y, width() - 2, h);
      if (i == hot) {
        p.fillRect(r, toQColor(combo_->itemHotBkColor()));
      } else if (i == combo_->currentSel()) {
        p.fillRect(r, toQColor(combo_->itemSelectedBkColor()));
      }
      Color tc = c->textColor() ? c->textColor() : combo_->itemTextColor();
      p.setPen(toQColor(tc));
      if (combo_->window())
        p.setFont(fontOf(*combo_->window()->state(), c->font() >= 0 ? c->font() : combo_->itemFont()));
      Rect tp = c->textPadding();
      int left = tp.left > 0 ? tp.left : 10;
      p.drawText(r.adjusted(left, 0, -tp.right, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 qs(c->text()));
      y += h;
    }
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    int r = rowAt(e->position().toPoint());
    if (r == hot) return;
    if (hot >= 0) combo_->itemEvent(combo_->item(hot), "mouseleave");
    hot = r;
    if (hot >= 0) combo_->itemEvent(combo_->item(hot), "mouseenter");
    update();
  }
  void leaveEvent(QEvent*) override {
    if (hot >= 0) combo_->itemEvent(combo_->item(hot), "mouseleave");
    hot = -1;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (!rect().contains(e->position().toPoint())) {
      close();
      return;
    }
    int r = rowAt(e->position().toPoint());
    if (r >= 0) combo_->itemEvent(combo_->item(r), "buttondown");
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    int r = rowAt(e->position().toPoint());
    if (r < 0) return;
    Combo* combo = combo_;
    close();
    if (WindowImplBase* window = combo->window()) {
      DispatchScope scope(window->state());
      combo->selectItem(r, false, true);
    }
  }
  void hideEvent(QHideEvent*) override {
    // The combo owns this widget: finish the close after this event.
    backend::postToUiThread([c = combo_, guard = QPointer<QWidget>(this)] {
      if (guard) c->popupClosed();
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

Combo::~Combo() { popup_.reset(); }

void Combo::dropDown() {
  if (popup_ || !window_ || !widgetOf(*window_->state())) return;
  WindowImplBase* window = window_;
  DispatchScope scope(window->state());
  notify("predropdown");
  if (!scope.alive() || !window_ || popup_) return;
  WindowWidget* host = widgetOf(*window_->state());
  if (!host) return;
  auto* w = new ComboPopupWidget(this);
  popup_ = std::make_unique<ComboPopup>();
  popup_->widget.reset(w);
  int h = 2;
  for (int i = 0; i < count(); ++i) {
    Control* c = itemAt(i);
    if (c->isVisible()) h += c->fixedHeight() > 0 ? c->fixedHeight() : 28;
  }
  if (dropBoxHeight_ > 0) h = std::min(h, dropBoxHeight_);
  QPoint origin = host->mapToGlobal(QPoint(pos_.left, pos_.bottom + 2));
  w->setGeometry(origin.x(), origin.y(), pos_.width(), h);
  w->show();
  invalidate();
  notify("dropdown");
}

QWidget* dropDownWidget(const Combo* combo) { return combo && combo->popup() ? combo->popup()->widget.get() : nullptr; }

void Combo::closeDropDown() {
  if (popup_ && popup_->widget) popup_->widget->close();
}

void Combo::popupClosed() {
  if (!popup_) return;
  auto p = std::move(popup_);
  invalidate();
  p.reset();
}

}  // namespace ui
