// The control kinds a layout can name besides the containers: label, text,
// button, option (check box / radio group), edit, combo box with its list
// label elements, list and animated image. UI thread only; owned by their
// parent container.
#pragma once

#include <memory>
#include <string>

#include "ui/control.h"

namespace ui {

// One line of text.
class Label : public Control {
 public:
  std::string_view kind() const override { return "Label"; }
  void paint(PaintContext& pc) override;
};

// Text that wraps over several lines.
class Text : public Label {
 public:
  Text() { vAlign_ = 0; }
  std::string_view kind() const override { return "Text"; }
  void paint(PaintContext& pc) override;
};

// Reports "click" when pressed and released over it, or (when it has the
// keyboard focus) on Enter or when space is released (see ui/window.h).
// Images for the normal, hot, pushed, focused and disabled states.
class Button : public Label {
 public:
  Button();
  std::string_view kind() const override { return "Button"; }
  bool isActivatable() const override { return true; }
  void setNormalImage(std::string spec);
  void setHotImage(std::string spec);
  void setPushedImage(std::string spec);
  void setFocusedImage(std::string spec);
  void setDisabledImage(std::string spec);
  const std::string& normalImage() const { return normalImage_; }
  void setHotTextColor(Color c) { hotTextColor_ = c; }
  void setAttribute(std::string_view name, std::string_view value) override;
  void paint(PaintContext& pc) override;
  void onButtonUp(Point p, bool inside) override;
  // What a click does: reports "click". Options also toggle.
  virtual void activate();

 protected:
  virtual void paintStateImages(PaintContext& pc);
  std::string normalImage_, hotImage_, pushedImage_, focusedImage_, disabledImage_;
  Color hotTextColor_ = 0;
  Color pushedTextColor_ = 0;
};

// A check box, or a radio button when it has a group. A click reports
// "click" first (the option still has its old state), then toggles (or, in a
// group, selects) and reports "selectchanged".
class Option : public Button {
 public:
  std::string_view kind() const override { return "Option"; }
  bool isSelected() const { return selected_; }
  void selected(bool on, bool notify = true);
  const std::string& group() const { return group_; }
  void setGroup(std::string group) { group_ = std::move(group); }
  void setSelectedImage(std::string spec);
  void setSelectedHotImage(std::string spec);
  void setSelectedPushedImage(std::string spec);
  void setAttribute(std::string_view name, std::string_view value) override;
  void activate() override;

 protected:
  void paintStateImages(PaintContext& pc) override;
  bool selected_ = false;
  std::string group_;
  std::string selectedImage_, selectedHotImage_, selectedPushedImage_;
  Color selectedTextColor_ = 0;
};

struct EditNative;

// A single-line edit field (a native line edit placed over the control).
// User typing reports "textchanged"; focus changes report "setfocus" and
// "killfocus"; Enter reports "return". setText does not report.
// In password mode the text shows as bullets sized as a Windows password
// field draws them (six fit in 45 pixels of a 17-pixel font); an empty field
// shows its tip value, and a text equal to the tip value (a placeholder such
// as "------") is shown in clear in the tip colour, never masked.
class Edit : public Label {
 public:
  Edit();
  ~Edit() override;
  std::string_view kind() const override { return "Edit"; }
  bool isActivatable() const override { return true; }
  std::string text() const override;
  void setText(std::string text) override;
  bool isPasswordMode() const { return password_; }
  void setPasswordMode(bool on);
  bool isReadOnly() const { return readOnly_; }
  void setReadOnly(bool on);
  void setSelectAllOnFocus(bool on) { selectAllOnFocus_ = on; }
  void selectAll();
  void setSelection(int start, int end);
  void setMaxChar(int n);
  // The text shown while the field is empty.
  const std::string& tipValue() const { return tipValue_; }
  void setTipValue(std::string text);
  Color nativeBkColor() const { return nativeBkColor_; }
  void setNativeBkColor(Color c);
  void setFont(int index) override;
  void setFixedWidth(int cx) override;
  void setAttribute(std::string_view name, std::string_view value) override;
  void paint(PaintContext& pc) override;
  void setPos(Rect r) override;
  void setEnabled(bool on) override;
  void onVisibilityChanged() override;
  void onFocusChanged(bool focused) override;
  void attach(WindowImplBase* window, Container* parent) override;
  // The text is drawn as bullets now.
  bool showsMasked() const;

  // Internal: called by the native field.
  void userEdited(std::string text);
  EditNative* native() const { return native_.get(); }

 private:
  void syncNative();
  void syncLook();
  std::unique_ptr<EditNative> native_;
  bool password_ = false;
  bool readOnly_ = false;
  bool selectAllOnFocus_ = false;
  int maxChar_ = 255;
  std::string tipValue_;
  Color tipColor_ = 0xFFABADB1;
  Color nativeBkColor_ = 0xFFFFFFFF;
};

// An item of a combo box's drop-down or of a list.
class ListLabelElement : public Label {
 public:
  std::string_view kind() const override { return "ListLabelElement"; }
  bool isSelected() const { return selected_; }
  void setSelectedState(bool on) {
    selected_ = on;
    invalidate();
  }
  int index() const;

 private:
  bool selected_ = false;
};

struct ComboPopup;

// A combo box: its items are its ListLabelElement children, shown in a
// drop-down window. A click reports "predropdown", opens the drop-down and
// reports "dropdown"; choosing another item reports "itemselect".
class Combo : public Container {
 public:
  Combo();
  ~Combo() override;
  std::string_view kind() const override { return "Combo"; }
  bool isActivatable() const override { return true; }
  int currentSel() const { return current_; }
  // Selects item |index|; "itemselect" only when the selection changes and
  // |notify| is on. False for an index out of range.
  bool selectItem(int index, bool takeFocus = false, bool notify = true);
  ListLabelElement* item(int index) const;
  std::string text() const override;
  bool isDropped() const { return popup_ != nullptr; }
  void closeDropDown();
  void setAttribute(std::string_view name, std::string_view value) override;
  void setPos(Rect r) override;
  Control* findAt(Point p) override;
  void paint(PaintContext& pc) override;
  void onButtonUp(Point p, bool inside) override;
  void onVisibilityChanged() override;

  // Drop-down styling.
  int itemFont() const { return itemFont_; }
  Color itemTextColor() const { return itemTextColor_; }
  Color itemHotBkColor() const { return itemHotBk_; }
  Color itemSelectedBkColor() const { return itemSelectedBk_; }
  Color dropBoxBkColor() const { return dropBoxBk_; }
  int dropBoxHeight() const { return dropBoxHeight_; }
  void dropDown();
  // Internal: called by the drop-down.
  void popupClosed();
  void itemEvent(ListLabelElement* item, NotifyType type);
  ComboPopup* popup() const { return popup_.get(); }

 protected:
  void layoutChildren(Rect inner) override;

 private:
  int current_ = -1;
  int itemFont_ = -1;
  Color itemTextColor_ = 0xFF2E323D;
  Color itemHotBk_ = 0xFFECF4FF;
  Color itemSelectedBk_ = 0xFFECF4FF;
  Color dropBoxBk_ = 0xFFFFFFFF;
  int dropBoxHeight_ = 0;
  std::unique_ptr<ComboPopup> popup_;
};

// A list of rows (ListLabelElement), scrolled vertically. The selected row
// has the selected background ("itemselectedbkcolor", light blue unless the
// layout says otherwise). With "vscrollbar" a slim bar at the right shows
// where the view is once the rows do not fit; its thumb can be dragged and a
// press on the track above or below it moves by a page; the wheel scrolls.
class List : public Container {
 public:
  std::string_view kind() const override { return "List"; }
  int currentSel() const { return current_; }
  bool selectItem(int index);
  int itemFont() const { return itemFont_; }
  Color itemSelectedBkColor() const { return itemSelectedBk_; }
  void setAttribute(std::string_view name, std::string_view value) override;
  void paint(PaintContext& pc) override;
  Control* findAt(Point p) override;
  int desiredHeight() const override;
  // Pixels of content scrolled out of view at the top.
  int scrollPos() const { return scroll_; }
  void scrollBy(int dy);
  void setScrollPos(int y);
  // Scrolls as little as needed for row |index| to be fully in view (lays
  // the window out first, so a row added just now counts).
  void ensureVisible(int index);
  int contentHeight() const;
  // The rows' area and the scroll bar's thumb in window coordinates; the
  // thumb is empty while everything fits or without a scroll bar.
  Rect viewport() const { return viewport_; }
  Rect thumbRect() const;
  void onButtonDown(Point p) override;
  void onMouseMove(Point p) override;
  void onButtonUp(Point p, bool inside) override;

 protected:
  void layoutChildren(Rect inner) override;

 private:
  static constexpr int kBarGrip = 10;  // pixels at the right edge that grab the bar
  int current_ = -1;
  int itemFont_ = -1;
  Color itemTextColor_ = 0;
  Color itemSelectedBk_ = 0xFFECF4FF;
  int itemAlign_ = 0;
  bool itemEllipsis_ = false;
  bool vscroll_ = false;
  int scroll_ = 0;
  Rect viewport_;
  bool dragging_ = false;
  int dragStartY_ = 0;
  int dragStartScroll_ = 0;
};

struct AnimationState;

// An animated image (GIF) from the skin, given as "bkimage". It runs only
// while it is visible, so a hidden animation costs nothing.
class AnimatedImage : public Control {
 public:
  AnimatedImage();
  ~AnimatedImage() override;
  std::string_view kind() const override { return "GifAnim"; }
  void setAttribute(std::string_view name, std::string_view value) override;
  void paint(PaintContext& pc) override;
  void onVisibilityChanged() override;
  void attach(WindowImplBase* window, Container* parent) override;
  bool isPlaying() const;

 private:
  void update();
  std::unique_ptr<AnimationState> anim_;
};

}  // namespace ui
