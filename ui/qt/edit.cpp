// Edit: a QLineEdit placed over the control, kept in step with it.
#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>

#include <algorithm>

#include "ui/controls.h"
#include "ui/qt/native_controls.h"
#include "ui/qt/native_window.h"
#include "ui/qt/paint.h"
#include "ui/qt/qt_helpers.h"
#include "ui/window.h"

namespace ui {

namespace {

constexpr char16_t kBullet = 0x2022;

// Bullets as a Windows password field draws them for its font: a dot of
// about a third of the font's height and a small gap, so six of them fit in
// the 45 pixels the main window leaves for a masked 17-pixel password. (The
// CJK face's own bullet is a full em wide: six would need 102 pixels.)
struct Bullets {
  int diameter;
  int advance;
};

Bullets bulletsFor(const QFont& font) {
  int px = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
  int diameter = std::clamp((px * 3 + 5) / 10, 4, 8);
  return Bullets{diameter, diameter + std::max(2, (px + 5) / 10)};
}

}  // namespace

// The line edit of an Edit. Masked, it lays its text out one bullet advance
// per character (letter spacing), so the caret, selection and clicks line up
// with the bullets it paints itself; the glyphs are drawn transparent.
class EditField : public QLineEdit {
 public:
  explicit EditField(QWidget* parent) : QLineEdit(parent) {}

  void setMask(bool on, QColor color, Bullets bullets) {
    masked_ = on;
    color_ = color;
    bullets_ = bullets;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QLineEdit::paintEvent(e);
    if (!masked_ || text().isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The caret rectangle is centred on the caret; the characters before it
    // take one advance each.
    qreal caretX = QRectF(cursorRect()).center().x();
    qreal left = caretX - cursorPosition() * bullets_.advance;
    qreal y = QRectF(rect()).center().y();
    qreal radius = bullets_.diameter / 2.0;
    int selectionFirst = selectionStart();
    int selectionEnd = selectionFirst < 0 ? -1 : selectionFirst + static_cast<int>(selectedText().size());
    for (int i = 0; i < text().size(); ++i) {
      bool selected = i >= selectionFirst && i < selectionEnd;
      p.setBrush(selected ? QColor(Qt::white) : color_);
      p.drawEllipse(QPointF(left + i * bullets_.advance + bullets_.advance / 2.0, y), radius, radius);
    }
    if (hasFocus() && !isReadOnly() && !hasSelectedText()) {
      p.setBrush(color_);
      p.drawRect(QRectF(caretX, y - bullets_.diameter, 1, 2 * bullets_.diameter));
    }
  }

 private:
  bool masked_ = false;
  QColor color_;
  Bullets bullets_{5, 7};
};

namespace {

// Tells the Edit when its native field gains the keyboard focus by a click.
class EditFocusFilter : public QObject {
 public:
  explicit EditFocusFilter(Edit* edit) : edit_(edit) {}
  bool eventFilter(QObject* obj, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && !edit_->isFocused() && edit_->window()) {
      DispatchScope scope(edit_->window()->state());
      edit_->setFocus();
    }
    return QObject::eventFilter(obj, e);
  }

 private:
  Edit* edit_;
};

QString css(Color c) { return toQColor(c).name(QColor::HexArgb); }

}  // namespace

QLineEdit* nativeLineEdit(const Edit* edit) { return edit && edit->native() ? edit->native()->edit.data() : nullptr; }

Edit::Edit() : native_(std::make_unique<EditNative>()) {}

Edit::~Edit() {
  // The field may be the one reporting right now (a handler that ends the
  // window on "textchanged"): cut it off now, free it later.
  if (EditField* e = native_->edit.data()) {
    QObject::disconnect(e, nullptr, nullptr, nullptr);
    e->removeEventFilter(native_->filter.get());
    e->hide();
    e->deleteLater();
  }
}

std::string Edit::text() const { return text_; }

void Edit::setText(std::string text) {
  if (!text.empty() && maxChar_ > 0) {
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
  if (end < 0) end = static_cast<int>(native_->edit->text().size());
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

bool Edit::showsMasked() const { return password_ && !text_.empty() && text_ != tipValue_; }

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
  if (!window || native_->edit) return;
  WindowWidget* host = widgetOf(*window->state());
  if (!host) return;
  auto* e = new EditField(host);
  native_->edit = e;
  native_->filter = std::make_unique<EditFocusFilter>(this);
  e->installEventFilter(native_->filter.get());
  e->setFrame(false);
  e->setContextMenuPolicy(Qt::NoContextMenu);
  QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString& t) { userEdited(us(t)); });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this] {
    if (window_) window_->state()->notifyFrom(this, NotifyType::kReturn);
  });
  syncNative();
}

void Edit::userEdited(std::string text) {
  text_ = std::move(text);
  syncLook();  // an empty field shows its tip, a typed one its bullets
  if (window_) window_->state()->notifyFrom(this, NotifyType::kTextChanged);
}

void Edit::syncLook() {
  EditField* e = native_->edit.data();
  if (!e || !window_) return;
  // A placeholder (the tip value itself) is never masked.
  bool placeholder = password_ && !tipValue_.empty() && text_ == tipValue_;
  bool masked = showsMasked();
  Color base = nativeBkColor_ ? nativeBkColor_ : bkColor_ ? bkColor_ : 0xFFFFFFFF;
  if (!enabled_ && base == 0xFFFFFFFF) base = 0xFFF5F7FA;
  Color textColor = placeholder ? tipColor_ : currentTextColor();
  // Masked, the glyphs are drawn transparent and the field paints bullets.
  Color glyphColor = masked ? 0x00000000 : textColor;
  QPalette pal = e->palette();
  pal.setColor(QPalette::Base, toQColor(base));
  pal.setColor(QPalette::Disabled, QPalette::Base, toQColor(base));
  pal.setColor(QPalette::Text, toQColor(glyphColor));
  pal.setColor(QPalette::Disabled, QPalette::Text, toQColor(glyphColor));
  pal.setColor(QPalette::PlaceholderText, toQColor(tipColor_));
  pal.setColor(QPalette::Highlight, toQColor(0xFF347BF6));
  e->setPalette(pal);
  QString sheet = QString(
                      "QLineEdit { border: none; background: %1; color: %2; selection-background-color: #FF347BF6;"
                      " selection-color: %3; lineedit-password-character: %4; }")
                      .arg(css(base), css(glyphColor), css(masked ? 0x00000000 : 0xFFFFFFFF))
                      .arg(static_cast<int>(kBullet));
  if (e->styleSheet() != sheet) e->setStyleSheet(sheet);
  QFont font = fontOf(*window_->state(), font_);
  Bullets bullets = bulletsFor(font);
  if (masked) {
    qreal own = QFontMetricsF(font).horizontalAdvance(QChar(kBullet));
    font.setLetterSpacing(QFont::AbsoluteSpacing, bullets.advance - own);
  }
  if (e->font() != font) e->setFont(font);
  e->setEchoMode(password_ && !placeholder ? QLineEdit::Password : QLineEdit::Normal);
  e->setMask(masked, toQColor(textColor), bullets);
}

void Edit::syncNative() {
  EditField* e = native_->edit.data();
  if (!e || native_->applying) return;
  native_->applying = true;
  e->setMaxLength(maxChar_ > 0 ? maxChar_ : 32767);
  QString t = qs(text_);
  if (e->text() != t) {
    e->setText(t);
    // A field the user does not edit shows the start of a long text.
    if (readOnly_) e->setCursorPosition(0);
  }
  e->setReadOnly(readOnly_);
  e->setPlaceholderText(qs(tipValue_));
  syncLook();
  e->setEnabled(enabled_);
  // The field covers the control inside its text padding (at least inside
  // its border), as a Windows edit sits in a skinned edit box.
  int inset = std::max(borderSize_, 1);
  int left = std::max(textPadding_.left, inset);
  int right = std::max(textPadding_.right, inset);
  int top = std::max(textPadding_.top, inset);
  int bottom = std::max(textPadding_.bottom, inset);
  QRect g(pos_.left + left, pos_.top + top, pos_.width() - left - right, pos_.height() - top - bottom);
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

}  // namespace ui
