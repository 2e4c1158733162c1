/*
 * Implements what the control kinds do beyond the base class: state images and clicks for buttons,
 * check and radio behaviour for options, item selection for combos and lists, and vertical
 * scrolling for lists. Setting an option in a radio group walks the whole window tree from the
 * root to clear the other options of that group. The option code holds a DispatchScope on the
 * window state while it sends notifications, so the tree it walks stays in place even if a handler
 * ends the window. A list keeps its viewport and scroll offset from its last layout, and every
 * scrolling call places the rows again from them.
 */
#include "ui/controls.h"

#include <algorithm>

#include "ui/window.h"
#include "ui/window_state.h"

namespace ui {

// --- Button ---

Button::Button() { hAlign_ = 1; }

// Passing through withCurrentFile lets a spec with only "source='…'" keep the file already set, so
// a state can use another part of the same image; the same holds for each setter below.
void Button::setNormalImage(std::string spec) {
  normalImage_ = withCurrentFile(normalImage_, std::move(spec));
  invalidate();
}
void Button::setHotImage(std::string spec) {
  hotImage_ = withCurrentFile(hotImage_, std::move(spec));
  invalidate();
}
void Button::setPushedImage(std::string spec) {
  pushedImage_ = withCurrentFile(pushedImage_, std::move(spec));
  invalidate();
}
void Button::setFocusedImage(std::string spec) {
  focusedImage_ = withCurrentFile(focusedImage_, std::move(spec));
  invalidate();
}
void Button::setDisabledImage(std::string spec) {
  disabledImage_ = withCurrentFile(disabledImage_, std::move(spec));
  invalidate();
}

// Unlike the setters, attribute parsing does not invalidate; any name not handled here goes on to
// Label.
void Button::setAttribute(std::string_view n, std::string_view v) {
  if (n == "normalimage") {
    normalImage_ = withCurrentFile(normalImage_, std::string(v));
  } else if (n == "hotimage") {
    hotImage_ = withCurrentFile(hotImage_, std::string(v));
  } else if (n == "pushedimage") {
    pushedImage_ = withCurrentFile(pushedImage_, std::string(v));
  } else if (n == "focusedimage") {
    focusedImage_ = withCurrentFile(focusedImage_, std::string(v));
  } else if (n == "disabledimage") {
    disabledImage_ = withCurrentFile(disabledImage_, std::string(v));
  } else if (n == "hottextcolor") {
    hotTextColor_ = parseColor(v);
  } else if (n == "pushedtextcolor") {
    pushedTextColor_ = parseColor(v);
  } else {
    Label::setAttribute(n, v);
  }
}

// Disabled wins over every other state; the pushed image needs the mouse still over the button, so
// pressing and then dragging off shows the hot or focused image instead. A state with no image
// falls back to the normal one.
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

void Button::onButtonUp(Point p, bool inside) {
  Control::onButtonUp(p, inside);
  // Only a release over an enabled button counts as a click.
  if (inside && enabled_) activate();
}

void Button::activate() { notify(NotifyType::kClick); }

// --- Option ---

void Option::setAttribute(std::string_view n, std::string_view v) {
  // "selected" sets the flag directly, with no notification and without clearing the other options
  // of its group.
  if (n == "selected") {
    selected_ = parseBool(v);
  } else if (n == "group") {
    group_ = std::string(v);
  } else if (n == "selectedimage") {
    selectedImage_ = withCurrentFile(selectedImage_, std::string(v));
  } else if (n == "selectedhotimage") {
    selectedHotImage_ = withCurrentFile(selectedHotImage_, std::string(v));
  } else if (n == "selectedpushedimage") {
    selectedPushedImage_ = withCurrentFile(selectedPushedImage_, std::string(v));
  } else if (n == "selectedtextcolor") {
    selectedTextColor_ = parseColor(v);
  } else {
    Button::setAttribute(n, v);
  }
}

void Option::setSelectedImage(std::string spec) {
  selectedImage_ = withCurrentFile(selectedImage_, std::move(spec));
  invalidate();
}

void Option::setSelectedHotImage(std::string spec) {
  selectedHotImage_ = withCurrentFile(selectedHotImage_, std::move(spec));
  invalidate();
}

void Option::setSelectedPushedImage(std::string spec) {
  selectedPushedImage_ = withCurrentFile(selectedPushedImage_, std::move(spec));
  invalidate();
}

void Option::selected(bool on, bool notifyChange) {
  // With the state unchanged or no window attached, only the flag is stored: nothing is repainted
  // or reported, and the group is left as it is.
  if (selected_ == on || !window_) {
    selected_ = on;
    return;
  }
  selected_ = on;
  // A sibling's notification may end the window: the tree walked below
  // stays until this call is done.
  DispatchScope scope(window_->state());
  // Each other selected option of the same group is cleared through its own call, so its
  // "selectchanged" is reported before this option's one.
  if (on && !group_.empty() && window_) {
    if (Control* r = window_->root(); r && r->isContainer()) {
      static_cast<Container*>(r)->forEach([&](Control* c) {
        auto* o = dynamic_cast<Option*>(c);
        if (o && o != this && o->group_ == group_ && o->selected_) o->selected(false, notifyChange);
      });
    }
  }
  invalidate();
  if (notifyChange) notify(NotifyType::kSelectChanged, on ? 1 : 0);
}

// "click" goes out while the option still has its old state; if its handler detaches the option or
// disables it, the state does not change.
void Option::activate() {
  if (!window_) return;
  DispatchScope scope(window_->state());  // the click's handler may end the window
  Button::activate();
  if (!window_ || !enabled_) return;
  if (!group_.empty()) {
    // In a group a click only ever selects, so clicking an option that is already selected reports
    // nothing more.
    selected(true);
  } else {
    selected(!selected_);
  }
}

// The pushed and hot variants are used only while enabled; a selected option with no selected
// image draws as an unselected button.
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

// --- ListLabelElement ---

int ListLabelElement::index() const { return parent_ ? parent_->indexOf(this) : -1; }

// --- Combo ---

ListLabelElement* Combo::item(int index) const { return dynamic_cast<ListLabelElement*>(itemAt(index)); }

bool Combo::selectItem(int index, bool takeFocus, bool notifyChange) {
  // An index out of range is refused before focus is taken. Focus is then taken even when the
  // index is already current, and that case returns true without reporting. For example, with item
  // 2 current, selectItem(2) returns true and sends no "itemselect".
  if (index < 0 || index >= count()) return false;
  int old = current_;
  if (takeFocus) setFocus();
  if (old == index) return true;
  current_ = index;
  for (int i = 0; i < count(); ++i) {
    if (auto* it = item(i)) it->setSelectedState(i == index);
  }
  invalidate();
  // The old index goes out as lParam and is -1 when nothing was selected before.
  if (notifyChange) notify(NotifyType::kItemSelect, static_cast<WPARAM>(index), old);
  return true;
}

std::string Combo::text() const {
  // With no valid current item, the combo's own stored text is returned.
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
    // This only records the index; the items' selected flags are not updated here.
    current_ = parseInt(v, -1);
  } else {
    Container::setAttribute(n, v);
  }
}

// Skipping Container::setPos keeps the items from being placed in the combo's own area; together
// with the empty layoutChildren below, only the drop-down shows them.
void Combo::setPos(Rect r) { Control::setPos(r); }

void Combo::layoutChildren(Rect) {}

// Hit testing stops at the combo itself, so its items never receive mouse input in the main
// window.
Control* Combo::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  return this;
}

void Combo::onButtonUp(Point p, bool inside) {
  Control::onButtonUp(p, inside);
  if (inside && enabled_) dropDown();
}

void Combo::itemEvent(ListLabelElement* it, NotifyType type) {
  if (!it || !window_) return;
  const bool rich =
      type == NotifyType::kMouseEnter || type == NotifyType::kMouseLeave || type == NotifyType::kButtonDown;
  // The enter, leave and button-down kinds are forwarded only when the item itself has rich events
  // on; the item becomes the sender.
  if (rich && !it->richEvents()) return;
  window_->state()->notifyFrom(it, type);
}

void Combo::onVisibilityChanged() {
  // The drop-down closes when the combo or any container above it is hidden.
  if (!isReallyVisible()) closeDropDown();
}
// --- List ---

bool List::selectItem(int index) {
  // Unlike Combo, the rows' selected flags are refreshed even when the index is unchanged;
  // "itemselect" goes out only on a change.
  if (index < 0 || index >= count()) return false;
  int old = current_;
  current_ = index;
  for (int i = 0; i < count(); ++i) {
    if (auto* it = dynamic_cast<ListLabelElement*>(itemAt(i))) it->setSelectedState(i == index);
  }
  invalidate();
  if (old != index) notify(NotifyType::kItemSelect, static_cast<WPARAM>(index), old);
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
    // Any value other than "center" or "right" gives left alignment.
    itemAlign_ = v == "center" ? 1 : v == "right" ? 2 : 0;
  } else if (n == "itemendellipsis") {
    itemEllipsis_ = parseBool(v);
  } else if (n == "vscrollbar") {
    vscroll_ = parseBool(v);
  } else {
    Container::setAttribute(n, v);
  }
}

namespace {
// A row with no fixed height takes 24 pixels.
int rowHeight(const Control& row) { return row.fixedHeight() > 0 ? row.fixedHeight() : 24; }
}  // namespace

// Only visible rows count, matching what layoutChildren places.
int List::contentHeight() const {
  int h = 0;
  for (auto& c : children_) {
    if (c->isVisible()) h += rowHeight(*c);
  }
  return h;
}

int List::desiredHeight() const {
  if (fixedHeight_ > 0) return fixedHeight_;
  return contentHeight() + inset_.top + inset_.bottom;
}

void List::scrollBy(int dy) { setScrollPos(scroll_ + dy); }

void List::setScrollPos(int y) {
  // For example, ten 24-pixel rows give 240 pixels of content; in a 100-pixel viewport the limit
  // is 140, so setScrollPos(200) scrolls to 140.
  int maxScroll = std::max(0, contentHeight() - viewport_.height());
  int s = std::clamp(y, 0, maxScroll);
  if (s == scroll_) return;
  scroll_ = s;
  // Only the rows move: place them now rather than relaying the window.
  layoutChildren(viewport_);
  invalidate();
}

void List::ensureVisible(int index) {
  Control* row = itemAt(index);
  if (!row || !row->isVisible()) return;
  // The layout runs first so that the viewport and a row added just now have their current sizes.
  if (window_) window_->layoutNow();
  int top = 0;
  for (int i = 0; i < index; ++i) {
    if (children_[i]->isVisible()) top += rowHeight(*children_[i]);
  }
  int bottom = top + rowHeight(*row);
  int view = viewport_.height();
  if (view <= 0) return;
  // For example, with 24-pixel rows, row 5 spans 120 to 144; in a 100-pixel view at scroll 0 its
  // bottom is below the view, so the list scrolls to 44.
  if (top < scroll_) {
    setScrollPos(top);
  } else if (bottom > scroll_ + view) {
    setScrollPos(bottom - view);
  }
}

Rect List::thumbRect() const {
  int track = viewport_.height();
  int content = contentHeight();
  if (!vscroll_ || track <= 0 || content <= track) return Rect{};
  // The thumb is sized to the visible share of the content, at least 16 pixels. For example, a
  // 100-pixel track over 400 pixels of content gives a 25-pixel thumb; at scroll 150 of 300 its
  // top is 75*150/300 = 37 pixels down.
  int thumb = std::max(16, track * track / content);
  int top = viewport_.top + (track - thumb) * scroll_ / std::max(1, content - track);
  return Rect{viewport_.right - 4, top, viewport_.right, top + thumb};
}

void List::onButtonDown(Point p) {
  Container::onButtonDown(p);
  Rect thumb = thumbRect();
  // The bar only reacts to presses within kBarGrip pixels of the viewport's right edge and left of
  // the control's right edge.
  if (thumb.empty() || p.x < viewport_.right - kBarGrip || p.x >= pos_.right) return;
  if (p.y >= thumb.top && p.y < thumb.bottom) {
    dragging_ = true;
    dragStartY_ = p.y;
    dragStartScroll_ = scroll_;
  } else {
    // A press on the track moves by a page towards it.
    scrollBy(p.y < thumb.top ? -viewport_.height() : viewport_.height());
  }
}

void List::onMouseMove(Point p) {
  if (!dragging_) return;
  Rect thumb = thumbRect();
  int travel = viewport_.height() - thumb.height();
  int maxScroll = contentHeight() - viewport_.height();
  if (travel <= 0 || maxScroll <= 0) return;
  // Pointer travel is scaled by maxScroll over the thumb's travel. For example, with 75 pixels of
  // travel and 300 of maxScroll, moving 10 pixels scrolls by 40.
  setScrollPos(dragStartScroll_ + (p.y - dragStartY_) * maxScroll / travel);
}

void List::onButtonUp(Point p, bool inside) {
  // The drag ends on every release, wherever it happens.
  dragging_ = false;
  Container::onButtonUp(p, inside);
}

void List::layoutChildren(Rect inner) {
  viewport_ = inner;
  int maxScroll = std::max(0, contentHeight() - inner.height());
  // The offset is clamped again because rows may have been hidden or removed since the last
  // layout.
  scroll_ = std::clamp(scroll_, 0, maxScroll);
  int y = inner.top - scroll_;
  // Rows are narrowed by 6 pixels only while the bar shows, which leaves room for the 4-pixel
  // thumb.
  int right = inner.right - (vscroll_ && maxScroll > 0 ? 6 : 0);
  for (auto& c : children_) {
    if (!c->isVisible()) continue;
    int h = rowHeight(*c);
    // The list's font and colour fill in only where a row has none of its own; alignment and
    // ellipsis always follow the list.
    if (c->font() < 0 && itemFont_ >= 0) c->setFont(itemFont_);
    if (!c->textColor() && itemTextColor_) c->setTextColor(itemTextColor_);
    c->setTextAlign(itemAlign_, 1);
    c->setEndEllipsis(itemEllipsis_);
    c->setPos(Rect{inner.left, y, right, y + h});
    y += h;
  }
}

// Hit testing stops at the list, so the list itself handles presses on its rows and its bar.
Control* List::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  return this;
}

}  // namespace ui
