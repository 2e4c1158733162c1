/*
 * Paints the PC's picture and sends local mouse and keyboard input through a SessionControl.
 * Pictures are checked, wrapped in a QImage without copying and kept alive in picture_.
 * pictureRect says where the picture is drawn, and toRemote maps widget points back to picture
 * pixels through it. Held keys, the last pointer position and the button mask are remembered, so
 * releaseEverything can let go of them all on focus loss or when the control is removed. Without a
 * control, input events are still accepted but nothing is sent.
 */
#include "viewer/app/remote_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "peer/key_code.h"
#include "viewer/app/key_mapping.h"

namespace viewer::ui {

namespace {

// proto::MouseEvent::ButtonMask bits.
constexpr uint32_t kLeftButton = 1;
constexpr uint32_t kMiddleButton = 2;
constexpr uint32_t kRightButton = 4;

// Larger than any screen a PC has; a bigger picture is not one.
constexpr int kMaxPictureSide = 16384;
// A pointer image wider or taller than this is dropped.
constexpr int kMaxCursorSide = 256;

const QColor kBackground(0x20, 0x22, 0x26);

// Only the left, middle and right buttons reach the mask; any other button is ignored.
uint32_t maskOf(Qt::MouseButtons buttons) {
  uint32_t mask = 0;
  if (buttons & Qt::LeftButton) mask |= kLeftButton;
  if (buttons & Qt::MiddleButton) mask |= kMiddleButton;
  if (buttons & Qt::RightButton) mask |= kRightButton;
  return mask;
}

// The stride must cover four bytes per pixel, and the buffer must hold stride times height bytes.
// A 1920x1080 picture needs a stride of at least 7680 and at least 8,294,400 bytes.
bool pictureIsWhole(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 || picture.width > kMaxPictureSide || picture.height > kMaxPictureSide)
    return false;
  if (picture.stride < picture.width * 4) return false;
  return picture.bgrx.size() >= static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height);
}

}  // namespace

// The platform is checked once, because keysymForKeyEvent needs to know whether native keys are
// keysyms.
RemoteView::RemoteView(QWidget* parent) : QWidget(parent), nativeKeysyms_(platformGivesKeysyms()) {
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Input methods would swallow the keys the PC's own input method needs.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setAccessibleName(tr("Remote screen"));
  setAccessibleDescription(tr("The PC's screen. Keys typed here and the mouse go to the PC."));
}

RemoteView::~RemoteView() = default;

void RemoteView::setControl(SessionControl* control) {
  // Held keys are released through the old control before it is forgotten, so the PC does not keep
  // them pressed.
  if (!control) releaseEverything();
  control_ = control;
}

void RemoteView::setPicture(std::shared_ptr<const Picture> picture) {
  if (!picture) return;
  if (!pictureIsWhole(*picture)) {
    LOG(WARNING) << "viewer: a picture of " << picture->width << "x" << picture->height << " with stride "
                 << picture->stride << " and " << picture->bgrx.size() << " bytes dropped";
    return;
  }
  const QSize oldSize = image_.size();
  // BGRX in memory is Qt's RGB32 (0xffRRGGBB words) on a little-endian machine.
  image_ = QImage(picture->bgrx.data(), picture->width, picture->height, picture->stride, QImage::Format_RGB32);
  picture_ = std::move(picture);
  // Layout work happens only when the size changes. At actual size the view also resizes, so the
  // scroll area can follow.
  if (image_.size() != oldSize) {
    updateGeometry();
    if (scaleMode_ == ScaleMode::kActualSize) resize(image_.size());
  }
  update();
}

void RemoteView::setCursorImage(const std::shared_ptr<const CursorImage>& cursor) {
  if (!cursor) {
    unsetCursor();
    return;
  }
  // A zero-size pointer image hides the pointer over the view.
  if (cursor->width == 0 || cursor->height == 0) {
    setCursor(Qt::BlankCursor);
    return;
  }
  // Negative or oversized sides, or a short buffer, drop the image and leave the current cursor in
  // place.
  if (cursor->width < 0 || cursor->height < 0 || cursor->width > kMaxCursorSide || cursor->height > kMaxCursorSide ||
      cursor->bgra.size() < static_cast<size_t>(cursor->width) * static_cast<size_t>(cursor->height) * 4) {
    LOG(WARNING) << "viewer: a pointer image of " << cursor->width << "x" << cursor->height << " and "
                 << cursor->bgra.size() << " bytes dropped";
    return;
  }
  // The cursor keeps its own copy: the core's image goes with its pointer.
  const QImage image =
      QImage(cursor->bgra.data(), cursor->width, cursor->height, cursor->width * 4, QImage::Format_ARGB32_Premultiplied)
          .copy();
  // The hotspot is clamped into the image: a 32x32 image with hotspotX 40 gets 31.
  const int hotX = std::clamp(cursor->hotspotX, 0, cursor->width - 1);
  const int hotY = std::clamp(cursor->hotspotY, 0, cursor->height - 1);
  setCursor(QCursor(QPixmap::fromImage(image), hotX, hotY));
}

void RemoteView::setScaleMode(ScaleMode mode) {
  scaleMode_ = mode;
  updateGeometry();
  update();
}

// In fit mode the scale is the smaller of the two ratios and the picture is centred. A 960x600
// view showing 1920x1080 gets a scale of min(0.5, 0.556) = 0.5, a 960x540 picture and a top-left
// corner at (0, 30).
QRectF RemoteView::pictureRect() const {
  if (image_.isNull()) return {};
  if (scaleMode_ == ScaleMode::kActualSize) return QRectF(QPointF(0, 0), QSizeF(image_.size()));
  const double scale =
      std::min(static_cast<double>(width()) / image_.width(), static_cast<double>(height()) / image_.height());
  const QSizeF shown(image_.width() * scale, image_.height() * scale);
  return QRectF(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

std::optional<QPoint> RemoteView::toRemote(QPointF position) const {
  const QRectF shown = pictureRect();
  if (shown.isEmpty() || !shown.contains(position)) return std::nullopt;
  // With the example above, the view point (480, 300) maps to ((480 - 0) * 1920/960, (300 - 30) *
  // 1080/540) = (960, 540). The clamp keeps results on the edge pixel.
  const double x = (position.x() - shown.left()) * image_.width() / shown.width();
  const double y = (position.y() - shown.top()) * image_.height() / shown.height();
  return QPoint(std::clamp(static_cast<int>(std::floor(x)), 0, image_.width() - 1),
                std::clamp(static_cast<int>(std::floor(y)), 0, image_.height() - 1));
}

// Pulls the point onto the picture, just inside the right and bottom edges, before mapping it. A
// drag that leaves the picture therefore lands on the nearest edge pixel.
std::optional<QPoint> RemoteView::toRemoteClamped(QPointF position) const {
  const QRectF shown = pictureRect();
  if (shown.isEmpty()) return std::nullopt;
  const QPointF inside(std::clamp(position.x(), shown.left(), shown.right() - 0.01),
                       std::clamp(position.y(), shown.top(), shown.bottom() - 0.01));
  return toRemote(inside);
}

// At actual size the hint is the picture's size, so the scroll area sizes the view to it;
// otherwise a fixed default applies.
QSize RemoteView::sizeHint() const {
  if (scaleMode_ == ScaleMode::kActualSize && !image_.isNull()) return image_.size();
  return QSize(960, 600);
}

QSize RemoteView::minimumSizeHint() const {
  if (scaleMode_ == ScaleMode::kActualSize && !image_.isNull()) return image_.size();
  return QSize(64, 48);
}

void RemoteView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // Until the first picture arrives, the view shows a waiting text on the background colour.
  if (image_.isNull()) {
    painter.fillRect(event->rect(), kBackground);
    painter.setPen(QColor(0xd0, 0xd4, 0xda));
    painter.drawText(rect(), Qt::AlignCenter, tr("Waiting for the PC's screen…"));
    return;
  }
  const QRectF shown = pictureRect();
  if (scaleMode_ == ScaleMode::kActualSize) {
    // Only the exposed part: a scroll repaints a strip.
    const QRect exposed = event->rect() & image_.rect();
    if (!exposed.isEmpty()) painter.drawImage(exposed.topLeft(), image_, exposed);
  } else {
    // Smoothing only when shrinking: text stays readable; enlarging a small
    // screen keeps its pixels sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, shown.width() < image_.width());
    painter.drawImage(shown, image_);
  }
  // The bands beside the picture.
  QRegion rest = QRegion(event->rect()) - QRegion(shown.toAlignedRect());
  for (const QRect& band : rest) painter.fillRect(band, kBackground);
}

// The key, with its modifiers, is compared against each local shortcut. Only an exact match leaves
// the key to the viewer.
bool RemoteView::isLocalShortcut(const QKeyEvent& event) const {
  const QKeySequence pressed(event.keyCombination());
  return std::any_of(localShortcuts_.begin(), localShortcuts_.end(),
                     [&](const QKeySequence& local) { return local.matches(pressed) == QKeySequence::ExactMatch; });
}

bool RemoteView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride: {
      // Claim the key for the PC, so the viewer's own shortcuts do not fire
      // while the user types into the remote screen.
      auto* key = static_cast<QKeyEvent*>(event);
      // With no control, the override is not claimed, so the viewer's shortcuts keep working.
      if (control_ && !isLocalShortcut(*key)) {
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      // Tab and Backtab would otherwise move the focus out of the view.
      auto* key = static_cast<QKeyEvent*>(event);
      // Tab is handled here and reported as consumed, so QWidget::event never uses it to move the
      // focus.
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        if (event->type() == QEvent::KeyPress) {
          keyPressEvent(key);
        } else {
          keyReleaseEvent(key);
        }
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::event(event);
}

// The position and mask that were sent are remembered, so releaseEverything can release the
// buttons at the same spot.
void RemoteView::sendPointer(QPointF position, Qt::MouseButtons buttons, bool buttonsChanged) {
  if (!control_) return;
  const uint32_t mask = maskOf(buttons);
  // A move beside the picture with no button held tells the PC nothing; a
  // button change or a drag goes to the nearest picture pixel.
  const std::optional<QPoint> remote = (buttonsChanged || mask != 0) ? toRemoteClamped(position) : toRemote(position);
  if (!remote) return;
  lastRemote_ = *remote;
  buttonMask_ = mask;
  control_->sendPointer(remote->x(), remote->y(), mask);
}

void RemoteView::mousePressEvent(QMouseEvent* event) {
  // Clicking the picture gives the view the focus, so keys follow the mouse.
  setFocus(Qt::MouseFocusReason);
  sendPointer(event->position(), event->buttons(), true);
  event->accept();
}

void RemoteView::mouseReleaseEvent(QMouseEvent* event) {
  // After a release, buttons() no longer includes the released button, so its bit drops out of the
  // mask that is sent.
  sendPointer(event->position(), event->buttons(), true);
  event->accept();
}

void RemoteView::mouseMoveEvent(QMouseEvent* event) {
  sendPointer(event->position(), event->buttons(), false);
  event->accept();
}

void RemoteView::wheelEvent(QWheelEvent* event) {
  event->accept();
  // Only vertical wheel movement is sent, and Qt's angle delta is passed on unchanged.
  const int delta = event->angleDelta().y();
  if (!control_ || delta == 0) return;
  const std::optional<QPoint> remote = toRemote(event->position());
  // Wheel turns over the bands beside the picture are dropped.
  if (!remote) return;
  control_->sendWheel(remote->x(), remote->y(), delta);
}

void RemoteView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (!control_) return;
  const uint32_t keysym = keysymForKeyEvent(*event, nativeKeysyms_);
  if (keysym == peer::keysym::kNoSymbol) return;
  const bool knownKey = event->key() != 0 && event->key() != Qt::Key_unknown;
  // Keys that Qt can name are tracked by their Qt key. Other keys are tracked by their keysym with
  // bit 40 set, which no int Qt key value reaches, so the two kinds never collide.
  const int64_t identity = knownKey ? event->key() : (int64_t{1} << 40) | keysym;
  auto [held, inserted] = heldKeys_.emplace(identity, keysym);
  // A repeat sends the press again, under the keysym of the first press.
  control_->sendKey(inserted ? keysym : held->second, true);
}

void RemoteView::keyReleaseEvent(QKeyEvent* event) {
  event->accept();
  // The PC repeats nothing itself; this side's repeats are presses only.
  if (!control_ || event->isAutoRepeat()) return;
  const bool knownKey = event->key() != 0 && event->key() != Qt::Key_unknown;
  int64_t identity = event->key();
  // The same identity rule as for presses is used, so a release finds its own press.
  if (!knownKey) identity = (int64_t{1} << 40) | keysymForKeyEvent(*event, nativeKeysyms_);
  const auto held = heldKeys_.find(identity);
  // A release of a key pressed before the view had focus: the PC never saw
  // the press.
  if (held == heldKeys_.end()) return;
  const uint32_t keysym = held->second;
  heldKeys_.erase(held);
  control_->sendKey(keysym, false);
}

void RemoteView::focusOutEvent(QFocusEvent* event) {
  // Losing focus releases everything, so no key or button stays pressed on the PC while input goes
  // elsewhere.
  releaseEverything();
  QWidget::focusOutEvent(event);
}

void RemoteView::releaseEverything() {
  // Without a control there is nothing to send, so the state is simply forgotten.
  if (!control_) {
    heldKeys_.clear();
    buttonMask_ = 0;
    return;
  }
  for (const auto& [identity, keysym] : heldKeys_) control_->sendKey(keysym, false);
  heldKeys_.clear();
  if (buttonMask_ != 0) {
    buttonMask_ = 0;
    // The buttons are released at the last position that was sent.
    control_->sendPointer(lastRemote_.x(), lastRemote_.y(), 0);
  }
}

}  // namespace viewer::ui
