// The PC's screen in the session window: paints the latest Picture (scaled to
// fit with its aspect kept, or pixel for pixel) and sends what the user does
// over it - pointer, wheel and keys - to the PC in the picture's pixels.
//
// The QImage painted wraps the Picture's own bytes (kept alive by holding
// the shared pointer), so a new picture or a repaint copies nothing.
//
// Keys: every key pressed while the view has focus goes to the PC, shortcuts
// of the viewer included, except the few local ones (setLocalShortcuts: the
// full-screen toggle), so the PC's programs get Ctrl+S and the like. Each
// release carries its press's keysym; when focus leaves, held keys and
// buttons are released on the PC so none stays stuck there.
//
// Thread: UI thread. Owned by its RemoteArea; the control is borrowed and
// must outlive the view (or be reset to null first).
#pragma once

#include <QCursor>
#include <QImage>
#include <QKeySequence>
#include <QList>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "viewer/app/viewer_config.h"
#include "viewer/core/viewer_session.h"

namespace viewer::ui {

class RemoteView : public QWidget {
  Q_OBJECT

 public:
  explicit RemoteView(QWidget* parent = nullptr);
  ~RemoteView() override;

  void setControl(SessionControl* control);
  // Whether nativeVirtualKey() carries X keysyms (the xcb platform); tests
  // turn it off to drive the Qt::Key mapping on any platform.
  void setNativeKeysyms(bool native) { nativeKeysyms_ = native; }
  void setLocalShortcuts(QList<QKeySequence> shortcuts) { localShortcuts_ = std::move(shortcuts); }

  // A picture of another shape than its width, height and stride promise is
  // dropped with a log line.
  void setPicture(std::shared_ptr<const Picture> picture);
  void setCursorImage(const std::shared_ptr<const CursorImage>& cursor);
  void setScaleMode(ScaleMode mode);
  ScaleMode scaleMode() const { return scaleMode_; }

  QSize pictureSize() const { return image_.size(); }
  // Where the picture is painted, in the view's coordinates.
  QRectF pictureRect() const;
  // The picture pixel under |position| (view coordinates); nothing when the
  // position is beside the picture or there is no picture yet.
  std::optional<QPoint> toRemote(QPointF position) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  bool isLocalShortcut(const QKeyEvent& event) const;
  // The position clamped onto the picture: a button let go beside the
  // picture must still reach the PC.
  std::optional<QPoint> toRemoteClamped(QPointF position) const;
  void sendPointer(QPointF position, Qt::MouseButtons buttons, bool buttonsChanged);
  void releaseEverything();

  SessionControl* control_ = nullptr;
  std::shared_ptr<const Picture> picture_;  // owns the bytes image_ shows
  QImage image_;
  ScaleMode scaleMode_ = ScaleMode::kFit;
  bool nativeKeysyms_;
  QList<QKeySequence> localShortcuts_;
  // Held keys: Qt key (or, for keys known only by their text, the keysym
  // with bit 40 set) to the keysym its press sent.
  std::map<int64_t, uint32_t> heldKeys_;
  uint32_t buttonMask_ = 0;
  QPoint lastRemote_;
};

}  // namespace viewer::ui
