// Qt side of the toolkit, private to ui/. UI thread only.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/control.h"
#include "ui/controls.h"
#include "ui/messages.h"
#include "ui/window.h"

namespace ui {

QColor toQColor(Color c);
QRect toQRect(const Rect& r);
QString qs(std::string_view utf8);
std::string us(const QString& text);

struct FontInfo {
  std::string face;
  int size = 12;
  bool bold = false;
  bool underline = false;
  bool italic = false;
};
// "微软雅黑" and the other Windows faces map to the CJK sans face.
QFont makeFont(const FontInfo& info);

struct PaintContext {
  QPainter* painter = nullptr;
  WindowState* window = nullptr;
  QRect clip;
};

// A decoded skin image (cached per file).
const QPixmap* skinPixmap(const std::string& folder, const std::string& file);

class WindowWidget;

struct TimerEntry {
  std::unique_ptr<QTimer> timer;
  TimerProc proc = nullptr;
};

struct WindowState {
  explicit WindowState(WindowImplBase* owner) : self(owner) {}
  ~WindowState();

  WindowImplBase* self;
  HWND hwnd = 0;
  HWND parent = 0;
  std::string title;
  std::string className;
  std::string folder;  // skin folder, with '/'
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::unique_ptr<WindowWidget> widget;
  std::unique_ptr<Control> root;
  std::vector<FontInfo> fonts;
  int defaultFont = -1;
  Size initSize;
  Rect caption;
  Size roundCorner;
  Control* hot = nullptr;
  Control* pushed = nullptr;
  Control* focused = nullptr;
  std::map<std::uintptr_t, TimerEntry> timers;
  QEventLoop* modalLoop = nullptr;
  int* modalResult = nullptr;
  int closeResult = 0;
  std::unique_ptr<QObject> publisher;  // cross-process listener, if published
  bool layoutDirty = true;
  bool destroying = false;

  QFont font(int index) const;
  void relayout();
  void invalidate();
  void setHot(Control* c);
  void setFocusControl(Control* c);
  // Forget a control that goes away.
  void forget(Control* c);
  void destroyWindow(bool finalMessage);
};

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(WindowState* state, Qt::WindowFlags flags);
  WindowState* state;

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
  void closeEvent(QCloseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  bool event(QEvent* e) override;
};

// The native field lives as a child of the window's widget, which owns it.
struct EditNative {
  QPointer<QLineEdit> edit;
  std::unique_ptr<QObject> filter;
  bool applying = false;
};

struct ComboPopup {
  std::unique_ptr<QWidget> widget;
};

struct AnimationState {
  std::unique_ptr<QMovie> movie;
  QByteArray bytes;
  std::unique_ptr<QBuffer> buffer;
  std::string file;
};

// Registry of live windows (guarded; any thread may look up a handle).
HWND registerWindow(WindowImplBase* w, const std::string& className, const std::string& title);
void updateWindowTitle(HWND h, const std::string& title);
void unregisterWindow(HWND h);
std::vector<HWND> topLevelWindows();

// Message loops running on the UI thread now (the main loop and modal runs).
int& loopDepth();
struct LoopScope {
  LoopScope() { ++loopDepth(); }
  ~LoopScope() { --loopDepth(); }
};

// The UI thread's dispatcher object.
QObject* dispatcher();

}  // namespace ui

namespace ui {
// Builds the control tree of |state| from the layout file |path| of the skin.
// False (with a log line) when the file is missing or not a layout.
bool buildLayout(WindowState& state, const std::string& path);
// Builds a tree from layout text (tests, includes).
std::unique_ptr<Control> createControl(std::string_view kind);
}  // namespace ui
