// Controls of the window toolkit: plain C++ objects that their window lays
// out, draws and feeds with input. A control belongs to one window and is
// used only on the UI thread; its parent container owns it.
//
// Geometry works as in a skinned Windows toolkit: a control inside a vertical
// or horizontal layout takes its fixed width/height (or shares what is left)
// plus its padding (an outer margin); a floating control sits at `pos`
// relative to its parent's top-left corner.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ui/win_types.h"

namespace ui {

class WindowImplBase;
class Container;
struct PaintContext;

// What happened to a control, as its window's notification handler hears it.
enum class NotifyType {
  kWindowInit,     // the window's layout is built (sender: the root)
  kClick,          // a button, option or label was activated
  kSelectChanged,  // an option's state changed (wParam: 1 selected)
  kItemSelect,     // a combo or list chose an item (wParam: new, lParam: old)
  kTextChanged,    // an edit's text changed
  kReturn,         // Return was pressed in an edit
  kSetFocus,
  kKillFocus,
  kMouseEnter,  // these three only for controls with "richevent"
  kMouseLeave,
  kButtonDown,
  kPreDropDown,  // a combo is about to open its list
  kDropDown,     // a combo opened its list
};

// The kind's name as the layouts' toolkit spells it ("click"), for logs and
// test records.
std::string_view notifyTypeName(NotifyType type);

// What a control reports through its window's notification handler.
class Control;
struct Notify {
  NotifyType type = NotifyType::kClick;
  Control* sender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  Point ptMouse;
};

// An image reference: "name.png" or "file='name.png' source='l,t,r,b'
// dest='l,t,r,b'". Source is in image pixels (whole image when empty), dest
// relative to the control (whole control when empty).
struct ImageSpec {
  std::string file;
  Rect source;
  Rect dest;
  bool hasSource = false;
  bool hasDest = false;
  static ImageSpec parse(std::string_view text);
};

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The element name in a layout ("Label", "Button", ...).
  virtual std::string_view kind() const { return "Control"; }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  WindowImplBase* window() const { return window_; }
  Container* parent() const { return parent_; }

  // Text (UTF-8).
  virtual std::string text() const { return text_; }
  virtual void setText(std::string text);
  int font() const { return font_; }
  virtual void setFont(int index);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c);
  Color disabledTextColor() const { return disabledTextColor_; }
  void setDisabledTextColor(Color c);
  // DT_* like alignment: 0 left, 1 centre, 2 right; vertical 0 top, 1 centre, 2 bottom.
  void setTextAlign(int horizontal, int vertical);
  int textAlign() const { return hAlign_; }
  void setEndEllipsis(bool on);
  void setTextPadding(Rect r);
  Rect textPadding() const { return textPadding_; }

  // Colours and border.
  Color bkColor() const { return bkColor_; }
  void setBkColor(Color c);
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color c);
  void setFocusBorderColor(Color c);
  void setBorderSize(int size);
  int borderSize() const { return borderSize_; }
  void setBorderRound(Size radius);

  // Images in the form of ImageSpec; "" removes one. An image given without
  // a file (only "source='…'" and/or "dest='…'") keeps the file of the image
  // it replaces, so a state change can pick another part of the same file.
  const std::string& bkImage() const { return bkImage_; }
  void setBkImage(std::string spec);
  const std::string& foreImage() const { return foreImage_; }
  void setForeImage(std::string spec);

  // Geometry.
  int fixedWidth() const { return fixedWidth_; }
  virtual void setFixedWidth(int cx);
  int fixedHeight() const { return fixedHeight_; }
  virtual void setFixedHeight(int cy);
  Rect padding() const { return padding_; }
  void setPadding(Rect r);
  bool isFloat() const { return float_; }
  void setFloat(bool on);
  // For a floating control: left/top offset and size (right-left, bottom-top).
  Rect floatPos() const { return floatPos_; }
  void setFloatPos(Rect r);
  // Where the control is now, in window coordinates.
  Rect pos() const { return pos_; }
  // Moves the control; a floating control's offset follows.
  virtual void setPos(Rect r);
  // The height this control needs in a layout: its fixed height, or for a
  // container what its visible children need (with paddings and insets).
  virtual int desiredHeight() const { return fixedHeight_; }

  bool isVisible() const { return visible_; }
  // Visible itself and every container above it.
  bool isReallyVisible() const;
  virtual void setVisible(bool on);
  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool on);
  bool isMouseEnabled() const { return mouseEnabled_; }
  void setMouseEnabled(bool on) { mouseEnabled_ = on; }
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(std::string text);

  // "buttondown", "mouseenter" and "mouseleave" are reported only with rich
  // events switched on.
  bool richEvents() const { return richEvents_; }
  void setRichEvents(bool on) { richEvents_ = on; }
  // The context-menu notification ("menu") is sent only while enabled.
  bool contextMenuEnabled() const { return contextMenu_; }
  void setContextMenuEnabled(bool on) { contextMenu_ = on; }

  // A control laid out with another one ("visiblewith" in a layout) is shown
  // and hidden together with it.
  const std::string& visibleWith() const { return visibleWith_; }

  // Free for the program.
  LPARAM tag() const { return tag_; }
  void setTag(LPARAM tag) { tag_ = tag; }

  // Sets one layout attribute; unknown ones are ignored.
  virtual void setAttribute(std::string_view name, std::string_view value);

  // Gives the keyboard focus to this control (notifies "killfocus" to the
  // old owner and "setfocus" to this one).
  void setFocus();
  bool isFocused() const;

  // --- Used by the window and the containers ---
  virtual bool isContainer() const { return false; }
  // Takes mouse clicks itself (buttons, options, edits, combos).
  virtual bool isActivatable() const { return false; }
  virtual Control* findAt(Point p);
  virtual void attach(WindowImplBase* window, Container* parent);
  virtual void paint(PaintContext& pc);
  virtual void onMouseEnter();
  virtual void onMouseLeave();
  virtual void onButtonDown(Point p);
  virtual void onButtonUp(Point p, bool inside);
  // The mouse moves while the button went down on this control.
  virtual void onMouseMove(Point p) { (void)p; }
  virtual void onFocusChanged(bool focused);
  virtual void onVisibilityChanged();
  void invalidate();
  void relayoutParent();
  bool isHot() const { return hot_; }
  bool isPushed() const { return pushed_; }

 protected:
  void notify(NotifyType type, WPARAM w = 0, LPARAM l = 0);
  void paintBackground(PaintContext& pc);
  void paintImage(PaintContext& pc, const std::string& spec);
  void paintText(PaintContext& pc, const std::string& text, Color color, bool multiLine);
  void paintBorder(PaintContext& pc);
  Color currentTextColor() const;
  // |next| with the file of |current| when |next| names no file.
  static std::string withCurrentFile(const std::string& current, std::string next);

  std::string name_;
  std::string text_;
  WindowImplBase* window_ = nullptr;
  Container* parent_ = nullptr;
  int font_ = -1;
  Color textColor_ = 0;
  Color disabledTextColor_ = 0;
  int hAlign_ = 0;
  int vAlign_ = 1;
  bool endEllipsis_ = false;
  Rect textPadding_;
  Color bkColor_ = 0;
  Color borderColor_ = 0;
  Color focusBorderColor_ = 0;
  int borderSize_ = 0;
  Size borderRound_;
  std::string bkImage_;
  std::string foreImage_;
  int fixedWidth_ = 0;
  int fixedHeight_ = 0;
  Rect padding_;
  bool float_ = false;
  Rect floatPos_;
  Rect pos_;
  bool visible_ = true;
  bool enabled_ = true;
  bool mouseEnabled_ = true;
  std::string toolTip_;
  bool richEvents_ = false;
  bool contextMenu_ = true;
  LPARAM tag_ = 0;
  std::string visibleWith_;
  bool hot_ = false;
  bool pushed_ = false;
};

// A control holding others. The plain container gives every child its whole
// area; the layouts below stack them.
class Container : public Control {
 public:
  std::string_view kind() const override { return "Container"; }
  bool isContainer() const override { return true; }

  // Takes ownership.
  void add(std::unique_ptr<Control> child);
  bool addAt(std::unique_ptr<Control> child, int index);
  void removeAll();
  int count() const { return static_cast<int>(children_.size()); }
  Control* itemAt(int index) const;
  int indexOf(const Control* child) const;
  // Depth-first search of the tree below (not this control).
  Control* find(std::string_view name) const;
  template <class F>
  void forEach(F&& f) const {
    for (auto& c : children_) {
      f(c.get());
      if (c->isContainer()) static_cast<Container*>(c.get())->forEach(f);
    }
  }

  Rect inset() const { return inset_; }
  void setInset(Rect r);
  int childPadding() const { return childPadding_; }
  void setChildPadding(int px);

  void setAttribute(std::string_view name, std::string_view value) override;
  void setPos(Rect r) override;
  int desiredHeight() const override;
  Control* findAt(Point p) override;
  void attach(WindowImplBase* window, Container* parent) override;
  void paint(PaintContext& pc) override;
  void onVisibilityChanged() override;

 protected:
  // Lays out the non-floating children inside |inner|.
  virtual void layoutChildren(Rect inner);
  // Lays the children out one after another, top to bottom or left to right.
  void layoutInLine(Rect inner, bool vertical);
  void placeFloating(Control* child);
  std::vector<std::unique_ptr<Control>> children_;
  Rect inset_;
  int childPadding_ = 0;
};

class VerticalLayout : public Container {
 public:
  std::string_view kind() const override { return "VerticalLayout"; }
  int desiredHeight() const override;

 protected:
  void layoutChildren(Rect inner) override;
};

class HorizontalLayout : public Container {
 public:
  std::string_view kind() const override { return "HorizontalLayout"; }

 protected:
  void layoutChildren(Rect inner) override;
};

// Shows one child (page) at a time.
class TabLayout : public Container {
 public:
  std::string_view kind() const override { return "TabLayout"; }
  int currentSel() const { return current_; }
  // Shows page |index|; false when there is no such page.
  bool selectItem(int index);
  void setAttribute(std::string_view name, std::string_view value) override;
  void attach(WindowImplBase* window, Container* parent) override;

 protected:
  void layoutChildren(Rect inner) override;
  int current_ = 0;
};

// Parses "l,t,r,b", "#AARRGGBB"/"0xAARRGGBB", "true"/"false". Bad text gives
// the default.
Rect parseRect(std::string_view text);
Size parseSize(std::string_view text);
Color parseColor(std::string_view text);
bool parseBool(std::string_view text);
int parseInt(std::string_view text, int fallback = 0);

}  // namespace ui
