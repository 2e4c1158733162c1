#include "ui/controls.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <algorithm>

#include "ui/qt/internal.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace ui {

// --- Label / Text ---

void Label::paint(PaintContext& pc) {
  Control::paint(pc);
  paintText(pc, text_, currentTextColor(), false);
}

void Text::paint(PaintContext& pc) {
  Control::paint(pc);
  paintText(pc, text_, currentTextColor(), true);
}

// --- Button ---

Button::Button() { hAlign_ = 1; }

void Button::setNormalImage(std::string spec) {
  normalImage_ = std::move(spec);
  invalidate();
}
void Button::setHotImage(std::string spec) {
  hotImage_ = std::move(spec);
  invalidate();
}
void Button::setPushedImage(std::string spec) {
  pushedImage_ = std::move(spec);
  invalidate();
}
void Button::setFocusedImage(std::string spec) {
  focusedImage_ = std::move(spec);
  invalidate();
}
void Button::setDisabledImage(std::string spec) {
  disabledImage_ = std::move(spec);
  invalidate();
}

void Button::setAttribute(std::string_view n, std::string_view v) {
  if (n == "normalimage") {
    normalImage_ = std::string(v);
  } else if (n == "hotimage") {
    hotImage_ = std::string(v);
  } else if (n == "pushedimage") {
    pushedImage_ = std::string(v);
  } else if (n == "focusedimage") {
    focusedImage_ = std::string(v);
  } else if (n == "disabledimage") {
    disabledImage_ = std::string(v);
  } else if (n == "hottextcolor") {
    hotTextColor_ = parseColor(v);
  } else if (n == "pushedtextcolor") {
    pushedTextColor_ = parseColor(v);
  } else {
    Label::setAttribute(n, v);
  }
}

void Button::paintStateImages(PaintContext& pc) {
  const std::string* img = &normalImage_;
  if (!enabled_) {
    if (!disabledImage_.empty()) img = &disabledImage_;
  } else if (pushed_ && hot_ && !pushedImage_.empty()) {
    img = &pushedImage_;
  } else if (hot_ && !hotImage_.empty()) {
    img = &hotImage_;
  } else if (isFocused() && !focusedImage_.empty()) {
    img = &focusedImage_;
  }
  paintImage(pc, *img);
}

void Button::paint(PaintContext& pc) {
  paintBackground(pc);
  paintStateImages(pc);
  Color c = currentTextColor();
  if (enabled_ && pushed_ && hot_ && pushedTextColor_) {
    c = pushedTextColor_;
  } else if (enabled_ && hot_ && hotTextColor_) {
    c = hotTextColor_;
  }
  paintText(pc, text_, c, false);
  paintBorder(pc);
  paintImage(pc, foreImage_);
}

void Button::onButtonUp(Point p, bool inside) {
  Control::onButtonUp(p, inside);
  if (inside && enabled_) activate();
}

void Button::activate() { notify("click"); }

// --- Option ---

void Option::setAttribute(std::string_view n, std::string_view v) {
  if (n == "selected") {
    selected_ = parseBool(v);
  } else if (n == "group") {
    group_ = std::string(v);
  } else if (n == "selectedimage") {
    selectedImage_ = std::string(v);
  } else if (n == "selectedhotimage") {
    selectedHotImage_ = std::string(v);
  } else if (n == "selectedpushedimage") {
    selectedPushedImage_ = std::string(v);
  } else if (n == "selectedtextcolor") {
    selectedTextColor_ = parseColor(v);
  } else {
    Button::setAttribute(n, v);
  }
}

void Option::selected(bool on, bool notifyChange) {
  if (selected_ == on) return;
  selected_ = on;
  if (on && !group_.empty() && window_) {
    if (Control* r = window_->root(); r && r->isContainer()) {
      static_cast<Container*>(r)->forEach([&](Control* c) {
        auto* o = dynamic_cast<Option*>(c);
        if (o && o != this && o->group_ == group_ && o->selected_) o->selected(false, notifyChange);
      });
    }
  }
  invalidate();
  if (notifyChange) notify("selectchanged", on ? 1 : 0);
}

void Option::activate() {
  Button::activate();
  if (!window_ || !enabled_) return;
  if (!group_.empty()) {
    selected(true);
  } else {
    selected(!selected_);
  }
}

void Option::paintStateImages(PaintContext& pc) {
  if (!selected_) {
    Button::paintStateImages(pc);
    return;
  }
  const std::string* img = &selectedImage_;
  if (enabled_ && pushed_ && hot_ && !selectedPushedImage_.empty()) {
    img = &selectedPushedImage_;
  } else if (enabled_ && hot_ && !selectedHotImage_.empty()) {
    img = &selectedHotImage_;
  }
  if (img->empty()) {
    Button::paintStateImages(pc);
    return;
  }
  paintImage(pc, *img);
}

// --- Edit ---

Edit::Edit() : native_(std::make_unique<EditNative>()) {}

namespace {

// Tells the Edit when its native field gains the keyboard focus by a click.
class EditFocusFilter : public QObject {
 public:
  explicit EditFocusFilter(Edit* edit) : edit_(edit) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && !edit_->isFocused()) edit_->setFocus();
    return QObject::eventFilter(obj, e);
  }

 private:
  Edit* edit_;
};

}  // namespace

Edit::~Edit() {
  if (native_->edit) delete native_->edit.data();
}

std::string Edit::text() const { return text_; }

void Edit::setText(std::string text) {
  if (static_cast<int>(text.size()) > 0 && maxChar_ > 0) {
    QString q = qs(text);
    if (q.size() > maxChar_) text = us(q.left(maxChar_));
  }
  text_ = std::move(text);
  syncNative();
  invalidate();
}

void Edit::setPasswordMode(bool on) {
  password_ = on;
  syncNative();
  invalidate();
}

void Edit::setReadOnly(bool on) {
  readOnly_ = on;
  syncNative();
}

void Edit::selectAll() {
  if (native_->edit) native_->edit->selectAll();
}

void Edit::setSelection(int start, int end) {
  if (!native_->edit) return;
  if (end < 0) end = native_->edit->text().size();
  native_->edit->setSelection(start, end - start);
}

void Edit::setMaxChar(int n) {
  maxChar_ = n;
  syncNative();
}

void Edit::setTipValue(std::string text) {
  tipValue_ = std::move(text);
  syncNative();
}

void Edit::setNativeBkColor(Color c) {
  nativeBkColor_ = c;
  syncNative();
  invalidate();
}

void Edit::setFont(int index) {
  Control::setFont(index);
  syncNative();
}

void Edit::setFixedWidth(int cx) { Control::setFixedWidth(cx); }

void Edit::setAttribute(std::string_view n, std::string_view v) {
  if (n == "password") {
    password_ = parseBool(v);
  } else if (n == "readonly") {
    readOnly_ = parseBool(v);
  } else if (n == "maxchar") {
    maxChar_ = parseInt(v, 255);
  } else if (n == "tipvalue") {
    tipValue_ = std::string(v);
  } else if (n == "tipvaluecolor") {
    tipColor_ = parseColor(v);
  } else if (n == "nativebkcolor") {
    nativeBkColor_ = parseColor(v);
  } else if (n == "autoselectall") {
    selectAllOnFocus_ = parseBool(v);
  } else {
    Label::setAttribute(n, v);
  }
}

void Edit::attach(WindowImplBase* window, Container* parent) {
  Label::attach(window, parent);
  if (!window || !window->state() || !window->state()->widget || native_->edit) return;
  auto* e = new QLineEdit(window->state()->widget.get());
  native_->edit = e;
  native_->filter = std::make_unique<EditFocusFilter>(this);
  e->installEventFilter(native_->filter.get());
  e->setFrame(false);
  e->setContextMenuPolicy(Qt::NoContextMenu);
  QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString& t) { userEdited(us(t)); });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this] { notify("return"); });
  syncNative();
}

void Edit::userEdited(std::string text) {
  text_ = std::move(text);
  notify("textchanged");
}

void Edit::syncNative() {
  QLineEdit* e = native_->edit.data();
  if (!e || native_->applying) return;
  native_->applying = true;
  QString t = qs(text_);
  if (e->text() != t) e->setText(t);
  e->setEchoMode(password_ ? QLineEdit::Password : QLineEdit::Normal);
  e->setReadOnly(readOnly_);
  e->setMaxLength(maxChar_ > 0 ? maxChar_ : 32767);
  e->setPlaceholderText(qs(tipValue_));
  if (window_ && window_->state()) e->setFont(window_->state()->font(font_));
  QPalette pal = e->palette();
  Color base = nativeBkColor_ ? nativeBkColor_ : bkColor_ ? bkColor_ : 0xFFFFFFFF;
  if (!enabled_ && base == 0xFFFFFFFF) base = 0xFFF5F7FA;
  pal.setColor(QPalette::Base, toQColor(base));
  pal.setColor(QPalette::Disabled, QPalette::Base, toQColor(base));
  pal.setColor(QPalette::Text, toQColor(currentTextColor()));
  pal.setColor(QPalette::Disabled, QPalette::Text, toQColor(currentTextColor()));
  pal.setColor(QPalette::PlaceholderText, toQColor(tipColor_));
  pal.setColor(QPalette::Highlight, toQColor(0xFF347BF6));
  e->setPalette(pal);
  // A small bullet, so a short masked field still shows every character.
  auto css = [](Color c) { return toQColor(c).name(QColor::HexArgb); };
  e->setStyleSheet(QString("QLineEdit { border: none; background: %1; color: %2; selection-background-color: #FF347BF6;"
                           " lineedit-password-character: 8226; }")
                       .arg(css(base), css(currentTextColor())));
  e->setEnabled(enabled_);
  Rect r = pos_;
  int inset = std::max(borderSize_, 1);
  QRect g(r.left + inset + textPadding_.left, r.top + inset + textPadding_.top,
          r.width() - 2 * inset - textPadding_.left - textPadding_.right,
          r.height() - 2 * inset - textPadding_.top - textPadding_.bottom);
  e->setGeometry(g);
  e->setVisible(isReallyVisible() && g.width() > 0 && g.height() > 0);
  native_->applying = false;
}

void Edit::paint(PaintContext& pc) {
  // The field's own colour fills the whole control, so the native field and
  // its padding read as one surface.
  Color base = nativeBkColor_ ? nativeBkColor_ : bkColor_ ? bkColor_ : 0xFFFFFFFF;
  if (!enabled_ && base == 0xFFFFFFFF) base = 0xFFF5F7FA;
  QPainter& p = *pc.painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(toQColor(base));
  p.drawRoundedRect(QRectF(toQRect(pos_)), borderRound_.cx, borderRound_.cy);
  p.restore();
  paintImage(pc, bkImage_);
  paintBorder(pc);
}

void Edit::setPos(Rect r) {
  Label::setPos(r);
  syncNative();
}

void Edit::setEnabled(bool on) {
  Label::setEnabled(on);
  syncNative();
}

void Edit::onVisibilityChanged() { syncNative(); }

void Edit::onFocusChanged(bool focused) {
  QLineEdit* e = native_->edit.data();
  if (e && focused && !e->hasFocus()) e->setFocus(Qt::OtherFocusReason);
  if (e && focused && selectAllOnFocus_) e->selectAll();
  Control::onFocusChanged(focused);
}

// --- ListLabelElement ---

int ListLabelElement::index() const { return parent_ ? parent_->indexOf(this) : -1; }

// --- Combo ---

namespace {

class ComboPopupWidget : public QWidget {
 public:
  ComboPopupWidget(Combo* combo, WindowState* state) : QWidget(nullptr, Qt::Popup), combo_(combo), state_(state) {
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
      p.setFont(state_->font(c->font() >= 0 ? c->font() : combo_->itemFont()));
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
    combo->selectItem(r, false, true);
  }
  void hideEvent(QHideEvent*) override {
    // The combo owns this widget: finish the close after this event.
    QMetaObject::invokeMethod(
        dispatcher(),
        [c = combo_, guard = QPointer<QWidget>(this)] {
          if (guard) c->popupClosed();
        },
        Qt::QueuedConnection);
  }

 private:
  Combo* combo_;
  WindowState* state_;
};

}  // namespace

Combo::Combo() {
  hAlign_ = 0;
  textPadding_ = Rect{10, 0, 24, 0};
}

Combo::~Combo() { popup_.reset(); }

ListLabelElement* Combo::item(int index) const { return dynamic_cast<ListLabelElement*>(itemAt(index)); }

bool Combo::selectItem(int index, bool takeFocus, bool notifyChange) {
  if (index < 0 || index >= count()) return false;
  int old = current_;
  if (takeFocus) setFocus();
  if (old == index) return true;
  current_ = index;
  for (int i = 0; i < count(); ++i) {
    if (auto* it = item(i)) it->setSelectedState(i == index);
  }
  invalidate();
  if (notifyChange) notify("itemselect", static_cast<WPARAM>(index), old);
  return true;
}

std::string Combo::text() const {
  if (auto* it = item(current_)) return it->text();
  return text_;
}

void Combo::setAttribute(std::string_view n, std::string_view v) {
  if (n == "itemfont") {
    itemFont_ = parseInt(v, -1);
  } else if (n == "itemtextcolor") {
    itemTextColor_ = parseColor(v);
  } else if (n == "itemhotbkcolor") {
    itemHotBk_ = parseColor(v);
  } else if (n == "itemselectedbkcolor") {
    itemSelectedBk_ = parseColor(v);
  } else if (n == "dropboxbkcolor") {
    dropBoxBk_ = parseColor(v);
  } else if (n == "dropboxheight") {
    dropBoxHeight_ = parseInt(v);
  } else if (n == "selectedid") {
    current_ = parseInt(v, -1);
  } else {
    Container::setAttribute(n, v);
  }
}

void Combo::setPos(Rect r) { Control::setPos(r); }

void Combo::layoutChildren(Rect) {}

Control* Combo::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  return this;
}

void Combo::paint(PaintContext& pc) {
  paintBackground(pc);
  std::string t = text();
  paintText(pc, t, currentTextColor(), false);
  paintBorder(pc);
  paintImage(pc, foreImage_);
}

void Combo::onButtonUp(Point p, bool inside) {
  Control::onButtonUp(p, inside);
  if (inside && enabled_) dropDown();
}

void Combo::dropDown() {
  if (popup_ || !window_ || !window_->state() || !window_->state()->widget) return;
  notify("predropdown");
  if (!window_ || !window_->state()) return;
  WindowState* s = window_->state();
  auto* w = new ComboPopupWidget(this, s);
  popup_ = std::make_unique<ComboPopup>();
  popup_->widget.reset(w);
  int h = 2;
  for (int i = 0; i < count(); ++i) {
    Control* c = itemAt(i);
    if (c->isVisible()) h += c->fixedHeight() > 0 ? c->fixedHeight() : 28;
  }
  if (dropBoxHeight_ > 0) h = std::min(h, dropBoxHeight_);
  QPoint origin = s->widget->mapToGlobal(QPoint(pos_.left, pos_.bottom + 2));
  w->setGeometry(origin.x(), origin.y(), pos_.width(), h);
  w->show();
  invalidate();
  notify("dropdown");
}

QWidget* Combo::popupWidget() const { return popup_ ? popup_->widget.get() : nullptr; }

void Combo::closeDropDown() {
  if (popup_ && popup_->widget) popup_->widget->close();
}

void Combo::popupClosed() {
  if (!popup_) return;
  auto p = std::move(popup_);
  invalidate();
  p.reset();
}

void Combo::itemEvent(ListLabelElement* it, std::string_view type) {
  if (!it || !window_) return;
  if ((type == "mouseenter" || type == "mouseleave" || type == "buttondown") && !it->richEvents()) return;
  window_->sendNotify(it, type);
}

void Combo::onVisibilityChanged() {
  if (!isReallyVisible()) closeDropDown();
}

// --- List ---

bool List::selectItem(int index) {
  if (index < 0 || index >= count()) return false;
  int old = current_;
  current_ = index;
  for (int i = 0; i < count(); ++i) {
    if (auto* it = dynamic_cast<ListLabelElement*>(itemAt(i))) it->setSelectedState(i == index);
  }
  invalidate();
  if (old != index) notify("itemselect", static_cast<WPARAM>(index), old);
  return true;
}

void List::setAttribute(std::string_view n, std::string_view v) {
  if (n == "itemfont") {
    itemFont_ = parseInt(v, -1);
  } else if (n == "itemtextcolor") {
    itemTextColor_ = parseColor(v);
  } else if (n == "itemselectedbkcolor") {
    itemSelectedBk_ = parseColor(v);
  } else if (n == "itemalign") {
    itemAlign_ = v == "center" ? 1 : v == "right" ? 2 : 0;
  } else if (n == "itemendellipsis") {
    itemEllipsis_ = parseBool(v);
  } else if (n == "vscrollbar") {
    vscroll_ = parseBool(v);
  } else {
    Container::setAttribute(n, v);
  }
}

int List::contentHeight() const {
  int h = 0;
  for (auto& c : children_) {
    if (c->isVisible()) h += c->fixedHeight() > 0 ? c->fixedHeight() : 24;
  }
  return h;
}

void List::scrollBy(int dy) {
  int maxScroll = std::max(0, contentHeight() - viewport_.height());
  int s = std::clamp(scroll_ + dy, 0, maxScroll);
  if (s == scroll_) return;
  scroll_ = s;
  relayoutParent();
}

void List::layoutChildren(Rect inner) {
  viewport_ = inner;
  int maxScroll = std::max(0, contentHeight() - inner.height());
  scroll_ = std::clamp(scroll_, 0, maxScroll);
  int y = inner.top - scroll_;
  int right = inner.right - (vscroll_ && maxScroll > 0 ? 6 : 0);
  for (auto& c : children_) {
    if (!c->isVisible()) continue;
    int h = c->fixedHeight() > 0 ? c->fixedHeight() : 24;
    if (c->font() < 0 && itemFont_ >= 0) c->setFont(itemFont_);
    if (!c->textColor() && itemTextColor_) c->setTextColor(itemTextColor_);
    c->setTextAlign(itemAlign_, 1);
    c->setEndEllipsis(itemEllipsis_);
    c->setPos(Rect{inner.left, y, right, y + h});
    y += h;
  }
}

Control* List::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  return this;
}

void List::paint(PaintContext& pc) {
  Control::paint(pc);
  QPainter& p = *pc.painter;
  p.save();
  p.setClipRect(toQRect(viewport_).intersected(pc.clip));
  for (auto& c : children_) {
    if (!c->isVisible() || !toQRect(c->pos()).intersects(toQRect(viewport_))) continue;
    auto* it = dynamic_cast<ListLabelElement*>(c.get());
    if (it && it->isSelected() && itemSelectedBk_) p.fillRect(toQRect(c->pos()), toQColor(itemSelectedBk_));
    c->paint(pc);
  }
  p.restore();
  int content = contentHeight();
  if (vscroll_ && content > viewport_.height() && viewport_.height() > 0) {
    int trackH = viewport_.height();
    int thumbH = std::max(16, trackH * trackH / content);
    int thumbY = viewport_.top + (trackH - thumbH) * scroll_ / std::max(1, content - trackH);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(0xFFD3D6DC));
    p.drawRoundedRect(QRectF(viewport_.right - 4, thumbY, 4, thumbH), 2, 2);
    p.restore();
  }
}

// --- AnimatedImage ---

AnimatedImage::AnimatedImage() : anim_(std::make_unique<AnimationState>()) {}

AnimatedImage::~AnimatedImage() {
  if (anim_->movie) anim_->movie->stop();
  anim_->movie.reset();
  anim_->buffer.reset();
}

void AnimatedImage::setAttribute(std::string_view n, std::string_view v) {
  if (n == "bkimage") {
    anim_->file = ImageSpec::parse(v).file;
  } else {
    Control::setAttribute(n, v);
  }
}

void AnimatedImage::attach(WindowImplBase* window, Container* parent) {
  Control::attach(window, parent);
  if (!window || !window->state() || anim_->movie || anim_->file.empty()) return;
  auto bytes = readSkinFileIn(window->state()->folder, anim_->file);
  if (!bytes) return;
  anim_->bytes = QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
  anim_->buffer = std::make_unique<QBuffer>(&anim_->bytes);
  anim_->buffer->open(QIODevice::ReadOnly);
  anim_->movie = std::make_unique<QMovie>(anim_->buffer.get());
  QObject::connect(anim_->movie.get(), &QMovie::frameChanged, anim_->movie.get(), [this](int) { invalidate(); });
  update();
}

bool AnimatedImage::isPlaying() const { return anim_->movie && anim_->movie->state() == QMovie::Running; }

void AnimatedImage::update() {
  if (!anim_->movie) return;
  bool shouldRun = isReallyVisible() && window_ && window_->isVisible();
  if (shouldRun && anim_->movie->state() != QMovie::Running) {
    anim_->movie->start();
  } else if (!shouldRun && anim_->movie->state() == QMovie::Running) {
    anim_->movie->setPaused(true);
  }
}

void AnimatedImage::onVisibilityChanged() { update(); }

void AnimatedImage::paint(PaintContext& pc) {
  paintBackground(pc);
  if (anim_->movie) {
    update();
    QPixmap frame = anim_->movie->currentPixmap();
    if (!frame.isNull()) {
      pc.painter->save();
      pc.painter->setRenderHint(QPainter::SmoothPixmapTransform);
      pc.painter->drawPixmap(toQRect(pos_), frame);
      pc.painter->restore();
    }
  }
  paintBorder(pc);
}

}  // namespace ui
