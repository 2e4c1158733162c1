/*
 * Parses the small text formats of control attributes (integers, comma lists, colours, booleans,
 * image specs) and implements the control tree: Control keeps one element's look and place,
 * Container owns its children and lays them out, and VerticalLayout, HorizontalLayout and
 * TabLayout change how the inner rectangle is shared. Setters store a value, then ask the window's
 * state to repaint or to lay out again, while setAttribute writes fields directly. Layout runs
 * top-down: Container::setPos places itself, calls layoutChildren on the rectangle inside its
 * inset, then positions floating children from their float positions. attach hands the window and
 * parent down the tree, and every window call is skipped while a control has no window or the
 * window has no state.
 */
#include "ui/control.h"

#include <algorithm>
#include <charconv>

#include "ui/window.h"
#include "ui/window_state.h"

namespace ui {

namespace {

// Strips only spaces and tabs at both ends; newlines and other whitespace stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits on every comma and parses each piece with parseInt's default fallback. The <= bound means
// empty text gives one entry and a trailing comma adds one more, so "1,2," gives three values.
std::vector<int> parseInts(std::string_view text) {
  std::vector<int> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    out.push_back(parseInt(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

}  // namespace

// from_chars need not consume the whole text, so "12px" yields 12. Text with no leading digits, or
// a value outside int, returns |fallback| instead.
int parseInt(std::string_view text, int fallback) {
  text = trim(text);
  int v = fallback;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc()) return fallback;
  (void)p;
  return v;
}

// Missing values are filled with zero and values past the fourth are dropped: "1,2" gives
// Rect{1,2,0,0}.
Rect parseRect(std::string_view text) {
  auto v = parseInts(text);
  v.resize(4, 0);
  return Rect{v[0], v[1], v[2], v[3]};
}

Size parseSize(std::string_view text) {
  auto v = parseInts(text);
  v.resize(2, 0);
  return Size{v[0], v[1]};
}

// Accepts hex with an optional '#' or '0x' prefix, and every remaining character must be a hex
// digit. Anything else returns 0, which currentTextColor treats as unset. Six digits or fewer get
// a full alpha byte, so "#FF0000" gives 0xFFFF0000; eight digits keep the alpha they give.
Color parseColor(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || p != text.data() + text.size()) return 0;
  if (text.size() <= 6) v |= 0xFF000000u;
  return v;
}

// Only the exact word "true" after trimming counts; "1" or "True" is false.
bool parseBool(std::string_view text) { return trim(text) == "true"; }

// Text without '=' is a bare file name. Otherwise key=value pairs are read, each value quoted with
// ' or " or running to the next space: "file='a.png' source='0,0,8,8'" sets the file and a source
// rectangle with hasSource. Unknown keys are skipped, and parsing stops at a key with no '=' or at
// an '=' that ends the text.
ImageSpec ImageSpec::parse(std::string_view text) {
  ImageSpec spec;
  text = trim(text);
  if (text.find('=') == std::string_view::npos) {
    spec.file = std::string(text);
    return spec;
  }
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string_view key = trim(text.substr(i, eq - i));
    size_t q = eq + 1;
    if (q >= text.size()) break;
    char quote = text[q];
    std::string_view value;
    // An unclosed quote takes the rest of the text as the value.
    if (quote == '\'' || quote == '"') {
      size_t end = text.find(quote, q + 1);
      if (end == std::string_view::npos) end = text.size();
      value = text.substr(q + 1, end - q - 1);
      i = end + 1;
    } else {
      size_t end = text.find(' ', q);
      if (end == std::string_view::npos) end = text.size();
      value = text.substr(q, end - q);
      i = end;
    }
    if (key == "file" || key == "res") {
      spec.file = std::string(value);
    } else if (key == "source") {
      spec.source = parseRect(value);
      spec.hasSource = true;
    } else if (key == "dest") {
      spec.dest = parseRect(value);
      spec.hasDest = true;
    }
  }
  return spec;
}

// --- Control ---

Control::Control() = default;

// Lets the window state drop this control before the control is freed, when it is attached to a
// window that still has state.
Control::~Control() {
  if (window_ && window_->state()) window_->state()->forget(this);
}

void Control::setText(std::string text) {
  // An unchanged text returns early, so no repaint is asked for.
  if (text_ == text) return;
  text_ = std::move(text);
  invalidate();
}

void Control::setFont(int index) {
  font_ = index;
  invalidate();
}

void Control::setTextColor(Color c) {
  textColor_ = c;
  invalidate();
}

void Control::setDisabledTextColor(Color c) {
  disabledTextColor_ = c;
  invalidate();
}

void Control::setTextAlign(int horizontal, int vertical) {
  hAlign_ = horizontal;
  vAlign_ = vertical;
  invalidate();
}

void Control::setEndEllipsis(bool on) {
  endEllipsis_ = on;
  invalidate();
}

void Control::setTextPadding(Rect r) {
  textPadding_ = r;
  invalidate();
}

void Control::setBkColor(Color c) {
  bkColor_ = c;
  invalidate();
}

void Control::setBorderColor(Color c) {
  borderColor_ = c;
  invalidate();
}

void Control::setFocusBorderColor(Color c) {
  focusBorderColor_ = c;
  invalidate();
}

void Control::setBorderSize(int size) {
  borderSize_ = size;
  invalidate();
}

void Control::setBorderRound(Size radius) {
  borderRound_ = radius;
  invalidate();
}

// When |next| gives only a source or dest rectangle, it keeps the file of |current|: current
// "file='a.png'" and next "source='0,0,8,8'" give "file='a.png' source='0,0,8,8'". A spec that
// names a file, or that has neither rectangle, replaces the old one as it is.
std::string Control::withCurrentFile(const std::string& current, std::string next) {
  ImageSpec spec = ImageSpec::parse(next);
  if (!spec.file.empty() || (!spec.hasSource && !spec.hasDest)) return next;
  std::string file = ImageSpec::parse(current).file;
  if (file.empty()) return next;
  return "file='" + file + "' " + next;
}

void Control::setBkImage(std::string spec) {
  bkImage_ = withCurrentFile(bkImage_, std::move(spec));
  invalidate();
}

void Control::setForeImage(std::string spec) {
  foreImage_ = withCurrentFile(foreImage_, std::move(spec));
  invalidate();
}

// A negative width is ignored. A floating control also moves the right edge of its float position,
// so the stored position agrees with the new width.
void Control::setFixedWidth(int cx) {
  if (cx < 0) return;
  fixedWidth_ = cx;
  if (float_) floatPos_.right = floatPos_.left + cx;
  relayoutParent();
}

void Control::setFixedHeight(int cy) {
  if (cy < 0) return;
  fixedHeight_ = cy;
  if (float_) floatPos_.bottom = floatPos_.top + cy;
  relayoutParent();
}

void Control::setPadding(Rect r) {
  padding_ = r;
  relayoutParent();
}

void Control::setFloat(bool on) {
  float_ = on;
  relayoutParent();
}

// The width and height of |r| become fixed sizes only when positive, so a zero-sized position
// keeps the earlier fixed sizes.
void Control::setFloatPos(Rect r) {
  floatPos_ = r;
  if (r.right - r.left > 0) fixedWidth_ = r.right - r.left;
  if (r.bottom - r.top > 0) fixedHeight_ = r.bottom - r.top;
  relayoutParent();
}

// A floating control with a parent stores |r| relative to the parent's position, and its size as
// fixed sizes, so the next layout puts it back in the same place.
void Control::setPos(Rect r) {
  if (float_ && parent_) {
    Rect p = parent_->pos();
    floatPos_ = Rect{r.left - p.left, r.top - p.top, r.right - p.left, r.bottom - p.top};
    fixedWidth_ = r.width();
    fixedHeight_ = r.height();
  }
  invalidate();
  pos_ = r;
  invalidate();
}

// A control is really visible only when it and each of its ancestors have the visible flag set.
bool Control::isReallyVisible() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

// Hiding a control clears the window state's hot, pushed and key-pushed references to it, so a
// later mouse or key release does not reach a hidden control.
void Control::setVisible(bool on) {
  if (visible_ == on) return;
  visible_ = on;
  if (!on && window_ && window_->state()) {
    WindowState* s = window_->state();
    if (s->hot == this) s->hot = nullptr;
    if (s->pushed == this) s->pushed = nullptr;
    if (s->keyPushed == this) s->keyPushed = nullptr;
  }
  onVisibilityChanged();
  relayoutParent();
  invalidate();
  // Controls whose visiblewith names this one follow its new state. Loops end because a control
  // already in that state returns at once: if A and B name each other, A shows B, B finds A
  // already visible and stops.
  if (window_ && !name_.empty()) {
    if (Control* r = window_->root(); r && r->isContainer()) {
      static_cast<Container*>(r)->forEach([&](Control* c) {
        if (c != this && c->visibleWith_ == name_) c->setVisible(on);
      });
    }
  }
}

void Control::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  // Disabling also clears the hover and pressed flags, so the control is not left drawn as hovered
  // or pressed.
  if (!on) {
    hot_ = false;
    pushed_ = false;
  }
  invalidate();
}

void Control::setToolTip(std::string text) { toolTip_ = std::move(text); }

// Unlike the setters, this writes fields directly, with no repaint or layout request; unknown
// names are ignored.
void Control::setAttribute(std::string_view n, std::string_view v) {
  if (n == "name") {
    name_ = std::string(v);
  } else if (n == "text") {
    text_ = std::string(v);
  } else if (n == "font") {
    // An unparsable font gives -1.
    font_ = parseInt(v, -1);
  } else if (n == "textcolor") {
    textColor_ = parseColor(v);
  } else if (n == "disabledtextcolor") {
    disabledTextColor_ = parseColor(v);
  } else if (n == "align") {
    // Unknown alignment words fall back to index 0 horizontally and index 1 vertically.
    hAlign_ = v == "center" ? 1 : v == "right" ? 2 : 0;
  } else if (n == "valign") {
    vAlign_ = v == "top" ? 0 : v == "bottom" ? 2 : 1;
  } else if (n == "endellipsis") {
    endEllipsis_ = parseBool(v);
  } else if (n == "textpadding") {
    textPadding_ = parseRect(v);
  } else if (n == "bkcolor") {
    bkColor_ = parseColor(v);
  } else if (n == "bordercolor") {
    borderColor_ = parseColor(v);
  } else if (n == "focusbordercolor") {
    focusBorderColor_ = parseColor(v);
  } else if (n == "bordersize") {
    borderSize_ = parseInt(v);
  } else if (n == "borderround") {
    borderRound_ = parseSize(v);
  } else if (n == "bkimage") {
    bkImage_ = withCurrentFile(bkImage_, std::string(v));
  } else if (n == "foreimage") {
    foreImage_ = withCurrentFile(foreImage_, std::string(v));
  } else if (n == "width") {
    fixedWidth_ = parseInt(v);
  } else if (n == "height") {
    fixedHeight_ = parseInt(v);
  } else if (n == "padding") {
    padding_ = parseRect(v);
  } else if (n == "float") {
    float_ = parseBool(v);
  } else if (n == "pos") {
    // Works like setFloatPos, without asking for layout.
    Rect r = parseRect(v);
    floatPos_ = r;
    if (r.right - r.left > 0) fixedWidth_ = r.right - r.left;
    if (r.bottom - r.top > 0) fixedHeight_ = r.bottom - r.top;
  } else if (n == "visible") {
    visible_ = parseBool(v);
  } else if (n == "enabled") {
    enabled_ = parseBool(v);
  } else if (n == "mouse") {
    mouseEnabled_ = parseBool(v);
  } else if (n == "tooltip") {
    toolTip_ = std::string(v);
  } else if (n == "visiblewith") {
    visibleWith_ = std::string(v);
  } else if (n == "richevent") {
    richEvents_ = parseBool(v);
  } else if (n == "menu") {
    contextMenu_ = parseBool(v);
  }
}

void Control::setFocus() {
  if (window_ && window_->state()) window_->state()->setFocusControl(this);
}

bool Control::isFocused() const { return window_ && window_->state() && window_->state()->focused == this; }

// Checks only this control's own flag and rectangle; Container overrides it to search its
// children.
Control* Control::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  return this;
}

void Control::attach(WindowImplBase* window, Container* parent) {
  window_ = window;
  parent_ = parent;
}

void Control::onMouseEnter() {
  hot_ = true;
  invalidate();
  if (richEvents_) notify(NotifyType::kMouseEnter);
}

void Control::onMouseLeave() {
  hot_ = false;
  invalidate();
  if (richEvents_) notify(NotifyType::kMouseLeave);
}

void Control::onButtonDown(Point) {
  pushed_ = true;
  invalidate();
  if (richEvents_) notify(NotifyType::kButtonDown);
}

void Control::onButtonUp(Point, bool) {
  pushed_ = false;
  invalidate();
}

// Focus changes always notify, whatever richEvents_ holds; the mouse handlers notify only when it
// is set.
void Control::onFocusChanged(bool focused) {
  invalidate();
  notify(focused ? NotifyType::kSetFocus : NotifyType::kKillFocus);
}

void Control::onVisibilityChanged() {}

void Control::invalidate() {
  if (window_ && window_->state()) window_->state()->invalidate();
}

void Control::relayoutParent() {
  if (window_ && window_->state()) window_->state()->requestLayout();
}

// Returns the lowercase event name; a value outside the enumeration yields "unknown".
std::string_view notifyTypeName(NotifyType type) {
  switch (type) {
    case NotifyType::kWindowInit:
      return "windowinit";
    case NotifyType::kClick:
      return "click";
    case NotifyType::kSelectChanged:
      return "selectchanged";
    case NotifyType::kItemSelect:
      return "itemselect";
    case NotifyType::kTextChanged:
      return "textchanged";
    case NotifyType::kReturn:
      return "return";
    case NotifyType::kSetFocus:
      return "setfocus";
    case NotifyType::kKillFocus:
      return "killfocus";
    case NotifyType::kMouseEnter:
      return "mouseenter";
    case NotifyType::kMouseLeave:
      return "mouseleave";
    case NotifyType::kButtonDown:
      return "buttondown";
    case NotifyType::kPreDropDown:
      return "predropdown";
    case NotifyType::kDropDown:
      return "dropdown";
  }
  return "unknown";
}

// Without a window, the notification is dropped.
void Control::notify(NotifyType type, WPARAM w, LPARAM l) {
  if (window_) window_->sendNotify(this, type, w, l);
}

Color Control::currentTextColor() const {
  // A colour of 0 counts as unset, so the fixed defaults apply both when disabled and when
  // enabled.
  if (!enabled_) return disabledTextColor_ ? disabledTextColor_ : 0xFFABADB1;
  if (textColor_) return textColor_;
  return 0xFF2E323D;
}

// --- Container ---

void Container::add(std::unique_ptr<Control> child) { addAt(std::move(child), count()); }

// Valid indices run from 0 to count(), the last one appending. A null child or an index out of
// range returns false and frees the child, since it was passed by value. attach runs after
// insertion, so the child and its subtree take this container's window.
bool Container::addAt(std::unique_ptr<Control> child, int index) {
  if (!child || index < 0 || index > count()) return false;
  Control* c = child.get();
  children_.insert(children_.begin() + index, std::move(child));
  c->attach(window_, this);
  relayoutParent();
  return true;
}

// Destroying the children runs each Control destructor, which removes it from the window state.
void Container::removeAll() {
  children_.clear();
  relayoutParent();
}

Control* Container::itemAt(int index) const {
  if (index < 0 || index >= count()) return nullptr;
  return children_[index].get();
}

int Container::indexOf(const Control* child) const {
  for (int i = 0; i < count(); ++i) {
    if (children_[i].get() == child) return i;
  }
  return -1;
}

// Searches depth-first in child order and returns the first match; the container's own name is not
// compared.
Control* Container::find(std::string_view n) const {
  for (auto& c : children_) {
    if (c->name() == n) return c.get();
    if (c->isContainer()) {
      if (Control* f = static_cast<Container*>(c.get())->find(n)) return f;
    }
  }
  return nullptr;
}

void Container::setInset(Rect r) {
  inset_ = r;
  relayoutParent();
}

void Container::setChildPadding(int px) {
  childPadding_ = px;
  relayoutParent();
}

void Container::setAttribute(std::string_view n, std::string_view v) {
  if (n == "inset") {
    inset_ = parseRect(v);
  } else if (n == "childpadding") {
    childPadding_ = parseInt(v);
  } else {
    Control::setAttribute(n, v);
  }
}

// Non-floating children are laid out inside the inset first. Floating ones are placed afterwards,
// from the container's outer position.
void Container::setPos(Rect r) {
  Control::setPos(r);
  Rect inner{r.left + inset_.left, r.top + inset_.top, r.right - inset_.right, r.bottom - inset_.bottom};
  layoutChildren(inner);
  for (auto& c : children_) {
    if (c->isFloat() && c->isVisible()) placeFloating(c.get());
  }
}

// Fixed sizes win over the float position's extent. With pos_ left 100 and top 50, a float
// position at left 10 and top 5, and a fixed size of 30 by 20, the child gets {110,55,140,75}.
void Container::placeFloating(Control* child) {
  Rect f = child->floatPos();
  int w = child->fixedWidth() > 0 ? child->fixedWidth() : f.right - f.left;
  int h = child->fixedHeight() > 0 ? child->fixedHeight() : f.bottom - f.top;
  child->setPos(Rect{pos_.left + f.left, pos_.top + f.top, pos_.left + f.left + w, pos_.top + f.top + h});
}

// Hidden and floating children add nothing, so an empty container is as tall as its inset.
int Container::desiredHeight() const {
  if (fixedHeight_ > 0) return fixedHeight_;
  // Children lie over one another: the tallest decides.
  int tallest = 0;
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    Rect pd = c->padding();
    tallest = std::max(tallest, c->desiredHeight() + pd.top + pd.bottom);
  }
  return tallest + inset_.top + inset_.bottom;
}

// Sums the heights with one childPadding between neighbours: children 20 and 30 high, childPadding
// 5 and an inset of 2 above and below give 20+30+5+4=59.
int VerticalLayout::desiredHeight() const {
  if (fixedHeight_ > 0) return fixedHeight_;
  int total = 0;
  int n = 0;
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    Rect pd = c->padding();
    total += c->desiredHeight() + pd.top + pd.bottom;
    ++n;
  }
  if (n > 1) total += childPadding_ * (n - 1);
  return total + inset_.top + inset_.bottom;
}

// Each visible non-floating child fills the inner rectangle less its padding, cut to its fixed
// width or height from the top-left corner.
void Container::layoutChildren(Rect inner) {
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    Rect pd = c->padding();
    Rect r{inner.left + pd.left, inner.top + pd.top, inner.right - pd.right, inner.bottom - pd.bottom};
    if (c->fixedWidth() > 0) r.right = r.left + c->fixedWidth();
    if (c->fixedHeight() > 0) r.bottom = r.top + c->fixedHeight();
    c->setPos(r);
  }
}

// Floating children are tested before the others, and later children before earlier ones in each
// group. A point inside the container but on no child returns the container.
Control* Container::findAt(Point p) {
  if (!visible_ || !pos_.contains(p)) return nullptr;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if (!(*it)->isFloat()) continue;
    if (Control* c = (*it)->findAt(p)) return c;
  }
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    if ((*it)->isFloat()) continue;
    if (Control* c = (*it)->findAt(p)) return c;
  }
  return this;
}

// Passes the window down, so every descendant gets it, including children added before the
// container itself was attached.
void Container::attach(WindowImplBase* window, Container* parent) {
  Control::attach(window, parent);
  for (auto& c : children_) c->attach(window, this);
}

// Passes the change down, so descendants see it too.
void Container::onVisibilityChanged() {
  for (auto& c : children_) c->onVisibilityChanged();
}

// The first pass totals the fixed lengths, the padding along the main axis and the gaps between
// visible children. The second pass places the children in order.
void Container::layoutInLine(Rect inner, bool vertical) {
  // "main" runs the way the children follow one another, "cross" across it.
  auto mainFixed = [vertical](const Control& c) { return vertical ? c.fixedHeight() : c.fixedWidth(); };
  auto crossFixed = [vertical](const Control& c) { return vertical ? c.fixedWidth() : c.fixedHeight(); };
  auto mainBefore = [vertical](Rect pd) { return vertical ? pd.top : pd.left; };
  auto mainAfter = [vertical](Rect pd) { return vertical ? pd.bottom : pd.right; };
  auto crossBefore = [vertical](Rect pd) { return vertical ? pd.left : pd.top; };
  auto crossAfter = [vertical](Rect pd) { return vertical ? pd.right : pd.bottom; };
  const int mainStart = vertical ? inner.top : inner.left;
  const int mainSize = vertical ? inner.height() : inner.width();
  const int crossStart = vertical ? inner.left : inner.top;
  const int crossSize = vertical ? inner.width() : inner.height();

  int fixedTotal = 0;
  int autoCount = 0;
  int n = 0;
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    ++n;
    Rect pd = c->padding();
    fixedTotal += mainBefore(pd) + mainAfter(pd);
    if (mainFixed(*c) > 0) {
      fixedTotal += mainFixed(*c);
    } else {
      ++autoCount;
    }
  }
  if (n > 1) fixedTotal += childPadding_ * (n - 1);
  // Children without a fixed size share what is left; the last takes the rounding.
  int remaining = std::max(0, mainSize - fixedTotal);
  int position = mainStart;
  int autoIndex = 0;
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    Rect pd = c->padding();
    int length = mainFixed(*c);
    // The division happens only for a child without a fixed length, so autoCount is at least 1
    // here. Example: width 101, one child fixed at 20, two auto children and childPadding 5 give
    // remaining 71; the first auto child gets 35 and the last gets 36.
    if (length <= 0) {
      length = remaining / autoCount;
      if (++autoIndex == autoCount) length = remaining - (remaining / autoCount) * (autoCount - 1);
    }
    // Across the line, a child takes its fixed size, or else fills the space less its padding on
    // both sides.
    int thickness = crossFixed(*c) > 0 ? crossFixed(*c) : crossSize - crossBefore(pd) - crossAfter(pd);
    int crossPosition = crossStart + crossBefore(pd);
    position += mainBefore(pd);
    c->setPos(vertical ? Rect{crossPosition, position, crossPosition + thickness, position + length}
                       : Rect{position, crossPosition, position + length, crossPosition + thickness});
    position += length + mainAfter(pd) + childPadding_;
  }
}

void VerticalLayout::layoutChildren(Rect inner) { layoutInLine(inner, true); }

void HorizontalLayout::layoutChildren(Rect inner) { layoutInLine(inner, false); }

// An out-of-range index returns false and leaves the current page. Otherwise only the chosen child
// stays visible, and each setVisible call also runs its visiblewith chain.
bool TabLayout::selectItem(int index) {
  if (index < 0 || index >= count()) return false;
  current_ = index;
  for (int i = 0; i < count(); ++i) children_[i]->setVisible(i == index);
  relayoutParent();
  return true;
}

void TabLayout::setAttribute(std::string_view n, std::string_view v) {
  if (n == "selectedid") {
    current_ = parseInt(v);
  } else {
    Container::setAttribute(n, v);
  }
}

// Applies current_ once the tree is attached, so a selectedid attribute takes effect here; a value
// that matches no child hides every child.
void TabLayout::attach(WindowImplBase* window, Container* parent) {
  Container::attach(window, parent);
  for (int i = 0; i < count(); ++i) children_[i]->setVisible(i == current_);
}

// Unlike Container::layoutChildren, fixed sizes are ignored: each visible page fills the inner
// rectangle less its padding.
void TabLayout::layoutChildren(Rect inner) {
  for (auto& c : children_) {
    if (c->isFloat() || !c->isVisible()) continue;
    Rect pd = c->padding();
    c->setPos(Rect{inner.left + pd.left, inner.top + pd.top, inner.right - pd.right, inner.bottom - pd.bottom});
  }
}

}  // namespace ui
