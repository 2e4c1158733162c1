// How controls draw themselves: the Qt half of control.cpp and controls.cpp.
#include <QFontMetrics>
#include <QPainter>

#include "ui/control.h"
#include "ui/controls.h"
#include "ui/qt/paint.h"
#include "ui/qt/qt_helpers.h"

namespace ui {

// The default order draws the background, then the border, then the fore image on top of both.
void Control::paint(PaintContext& pc) {
  paintBackground(pc);
  paintBorder(pc);
  paintImage(pc, foreImage_);
}

void Control::paintBackground(PaintContext& pc) {
  // With no background colour, only the background image is drawn.
  if (!bkColor_) {
    paintImage(pc, bkImage_);
    return;
  }
  QPainter& p = *pc.painter;
  // Either corner radius rounds the fill. Antialiasing and no pen leave a smooth fill without an
  // outline.
  if (borderRound_.cx > 0 || borderRound_.cy > 0) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(bkColor_));
    // save and restore keep the hint, pen and brush from leaking into controls painted later.
    p.drawRoundedRect(toQRect(pos_), borderRound_.cx, borderRound_.cy);
    p.restore();
  } else {
    p.fillRect(toQRect(pos_), toQColor(bkColor_));
  }
  paintImage(pc, bkImage_);
}

void Control::paintImage(PaintContext& pc, const std::string& specText) {
  // A spec whose file is missing or not found in the window's skin folder draws nothing.
  if (specText.empty() || !pc.window) return;
  ImageSpec spec = ImageSpec::parse(specText);
  if (spec.file.empty()) return;
  const QPixmap* pm = skinPixmap(pc.window->folder, spec.file);
  if (!pm) return;
  // Without a source rectangle the whole pixmap is used, scaled into dst.
  QRect src =
      spec.hasSource ? QRect(spec.source.left, spec.source.top, spec.source.width(), spec.source.height()) : pm->rect();
  QRect dst = toQRect(pos_);
  if (spec.hasDest) {
    // Dest offsets are relative to the control's top-left corner. For example, dest left 4 and top
    // 4 on a control at (100, 50) start drawing at (104, 54).
    dst = QRect(pos_.left + spec.dest.left, pos_.top + spec.dest.top, spec.dest.width(), spec.dest.height());
  }
  QPainter& p = *pc.painter;
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawPixmap(dst, *pm, src);
  p.restore();
}

void Control::paintText(PaintContext& pc, const std::string& text, Color color, bool multiLine) {
  if (text.empty() || !pc.window) return;
  QPainter& p = *pc.painter;
  // Text is laid out in the control's rectangle minus textPadding_ on each side.
  QRect r = toQRect(pos_).adjusted(textPadding_.left, textPadding_.top, -textPadding_.right, -textPadding_.bottom);
  QFont f = fontOf(*pc.window, font_);
  p.save();
  p.setFont(f);
  p.setPen(toQColor(color));
  // hAlign_ 1 centres and 2 aligns right, anything else aligns left. vAlign_ 0 aligns top and 2
  // bottom, anything else centres.
  int flags = hAlign_ == 1 ? Qt::AlignHCenter : hAlign_ == 2 ? Qt::AlignRight : Qt::AlignLeft;
  flags |= vAlign_ == 0 ? Qt::AlignTop : vAlign_ == 2 ? Qt::AlignBottom : Qt::AlignVCenter;
  QString s = qs(text);
  if (multiLine) {
    flags |= Qt::TextWordWrap;
  } else {
    flags |= Qt::TextSingleLine;
    // Elision applies only to single-line text with endEllipsis_ set, cut to the padded width.
    if (endEllipsis_) s = QFontMetrics(f).elidedText(s, Qt::ElideRight, r.width());
  }
  p.drawText(r, flags, s);
  p.restore();
}

void Control::paintBorder(PaintContext& pc) {
  // The focus colour is used only while the control is focused and the colour is non-zero.
  Color c = (isFocused() && focusBorderColor_) ? focusBorderColor_ : borderColor_;
  if (!c || borderSize_ <= 0) return;
  QPainter& p = *pc.painter;
  p.save();
  QPen pen(toQColor(c));
  pen.setWidth(borderSize_);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // A pen strokes centred on its path, so insetting by half the width keeps the whole stroke
  // inside pos_. A width of 2 insets by 1.
  qreal half = borderSize_ / 2.0;
  QRectF r = QRectF(toQRect(pos_)).adjusted(half, half, -half, -half);
  if (borderRound_.cx > 0) {
    p.setRenderHint(QPainter::Antialiasing);
    p.drawRoundedRect(r, borderRound_.cx, borderRound_.cy);
  } else {
    p.drawRect(r);
  }
  p.restore();
}

void Container::paint(PaintContext& pc) {
  paintBackground(pc);
  paintImage(pc, foreImage_);
  QPainter& p = *pc.painter;
  for (auto& c : children_) {
    if (!c->isVisible()) continue;
    QRect r = toQRect(c->pos());
    // Children that miss the current clip are skipped without painting.
    if (!r.intersects(pc.clip)) continue;
    p.save();
    QRect old = pc.clip;
    // While a child paints, pc.clip is narrowed to this container and then restored. Nested
    // containers therefore skip children outside every ancestor.
    pc.clip = pc.clip.intersected(toQRect(pos_));
    // Narrow whatever clip is in force (the window's round corners), never
    // replace it: a child's square fill must not paint over the corners.
    p.setClipRect(toQRect(pos_), Qt::IntersectClip);
    c->paint(pc);
    pc.clip = old;
    p.restore();
  }
  // Last, so a child that fills its area (a status bar) does not hide the
  // container's border.
  paintBorder(pc);
}

// A Label draws its text on one line, elided if endEllipsis_ is set.
void Label::paint(PaintContext& pc) {
  Control::paint(pc);
  paintText(pc, text_, currentTextColor(), false);
}

// A Text wraps its text at word boundaries.
void Text::paint(PaintContext& pc) {
  Control::paint(pc);
  paintText(pc, text_, currentTextColor(), true);
}

void Button::paint(PaintContext& pc) {
  paintBackground(pc);
  paintStateImages(pc);
  Color c = currentTextColor();
  // The pushed colour needs the button enabled, pushed and hot. Otherwise the hot colour applies
  // when enabled and hot, and the current colour otherwise.
  if (enabled_ && pushed_ && hot_ && pushedTextColor_) {
    c = pushedTextColor_;
  } else if (enabled_ && hot_ && hotTextColor_) {
    c = hotTextColor_;
  }
  paintText(pc, text_, c, false);
  paintBorder(pc);
  paintImage(pc, foreImage_);
}

void Combo::paint(PaintContext& pc) {
  paintBackground(pc);
  std::string t = text();
  paintText(pc, t, currentTextColor(), false);
  paintBorder(pc);
  paintImage(pc, foreImage_);
}

void List::paint(PaintContext& pc) {
  paintBackground(pc);
  paintImage(pc, foreImage_);
  QPainter& p = *pc.painter;
  p.save();
  // Children are clipped to the viewport, and those wholly outside it are not painted.
  p.setClipRect(toQRect(viewport_), Qt::IntersectClip);
  for (auto& c : children_) {
    if (!c->isVisible() || !toQRect(c->pos()).intersects(toQRect(viewport_))) continue;
    auto* row = dynamic_cast<ListLabelElement*>(c.get());
    // A selected row's background is filled before the row paints itself on top.
    if (row && row->isSelected() && itemSelectedBk_) p.fillRect(toQRect(c->pos()), toQColor(itemSelectedBk_));
    c->paint(pc);
  }
  p.restore();
  Rect thumb = thumbRect();
  // The thumb is drawn only when thumbRect is non-empty, in a colour chosen by dragging_.
  if (!thumb.empty()) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(dragging_ ? 0xFFB4B9C2 : 0xFFD3D6DC));
    p.drawRoundedRect(QRectF(toQRect(thumb)), 2, 2);
    p.restore();
  }
  // The border is drawn last, over the rows and the thumb.
  paintBorder(pc);
}

}  // namespace ui
