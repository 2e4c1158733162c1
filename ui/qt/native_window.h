// The Qt window behind one toolkit window: a frameless QWidget that paints
// the control tree and hands mouse and keys to the window's input routing.
// Qt side of ui/, UI thread only; owned by the WindowState through
// backend::NativeWindow.
#pragma once

#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

#include "ui/backend.h"
#include "ui/window_state.h"

namespace ui {

class WindowWidget : public QWidget {
 public:
  WindowWidget(WindowState* state, Qt::WindowFlags flags);
  // Null once the window is destroyed (the widget itself goes a little later).
  WindowState* state;
  bool layoutQueued = false;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool event(QEvent* e) override;
};

class QtNativeWindow : public backend::NativeWindow {
 public:
  explicit QtNativeWindow(WindowState& state);
  ~QtNativeWindow() override;

  void setTitle(const std::string& title) override;
  void show(int cmd) override;
  bool isVisible() const override;
  bool isMinimized() const override;
  bool isActive() const override;
  void bringToFront() override;
  Rect geometry() const override;
  void setGeometry(const Rect& r) override;
  void setEnabled(bool on) override;
  void takeKeyboardFocus() override;
  void activate() override;
  void setIcon(const std::string& imageBytes) override;
  void update() override;
  void setToolTip(const std::string& text) override;
  Point cursorPos() const override;
  Size measureText(std::string_view text, int fontIndex) const override;
  void setTimer(std::uintptr_t id, std::uint32_t ms) override;
  void killTimer(std::uintptr_t id) override;
  void queueLayout() override;
  void alert() override;

  WindowWidget* widget() const { return widget_; }

 private:
  WindowState& state_;
  WindowWidget* widget_;  // deleted later, so an event of its own may still run
  std::map<std::uintptr_t, QTimer*> timers_;
};

// The widget of a window that exists; null for none.
WindowWidget* widgetOf(const WindowState& state);

}  // namespace ui
