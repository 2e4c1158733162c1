// AnimatedImage: a QMovie over a GIF of the skin.
#include <QPainter>

#include "ui/controls.h"
#include "ui/qt/native_controls.h"
#include "ui/qt/paint.h"
#include "ui/qt/qt_helpers.h"
#include "ui/skin.h"
#include "ui/window.h"

namespace ui {

AnimatedImage::AnimatedImage() : anim_(std::make_unique<AnimationState>()) {}

// The movie is stopped and destroyed before the QBuffer it reads from.
AnimatedImage::~AnimatedImage() {
  if (anim_->movie) anim_->movie->stop();
  anim_->movie.reset();
  anim_->buffer.reset();
}

// Only the file part of bkimage is kept; other attributes go to Control.
void AnimatedImage::setAttribute(std::string_view n, std::string_view v) {
  if (n == "bkimage") {
    anim_->file = ImageSpec::parse(v).file;
  } else {
    Control::setAttribute(n, v);
  }
}

// Loads once: it is skipped when a movie exists or no file is set. A missing file leaves no movie,
// so paint draws only background and border. The QBuffer reads anim_->bytes, so the bytes must
// outlive it. Each new frame invalidates the control.
void AnimatedImage::attach(WindowImplBase* window, Container* parent) {
  Control::attach(window, parent);
  if (!window || !window->state() || anim_->movie || anim_->file.empty()) return;
  auto bytes = readSkinFileIn(window->state()->folder, anim_->file);
  if (!bytes) return;
  anim_->bytes = QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
  anim_->buffer = std::make_unique<QBuffer>(&anim_->bytes);
  anim_->buffer->open(QIODevice::ReadOnly);
  anim_->movie = std::make_unique<QMovie>(anim_->buffer.get());
  QObject::connect(anim_->movie.get(), &QMovie::frameChanged, anim_->movie.get(), [this](int) { invalidate(); });
  update();
}

bool AnimatedImage::isPlaying() const { return anim_->movie && anim_->movie->state() == QMovie::Running; }

// The movie plays only while the control and its window are visible, and otherwise pauses.
void AnimatedImage::update() {
  if (!anim_->movie) return;
  bool shouldRun = isReallyVisible() && window_ && window_->isVisible();
  if (shouldRun && anim_->movie->state() != QMovie::Running) {
    anim_->movie->start();
  } else if (!shouldRun && anim_->movie->state() == QMovie::Running) {
    anim_->movie->setPaused(true);
  }
}

void AnimatedImage::onVisibilityChanged() { update(); }

void AnimatedImage::paint(PaintContext& pc) {
  paintBackground(pc);
  if (anim_->movie) {
    // Paint also re-checks visibility.
    update();
    QPixmap frame = anim_->movie->currentPixmap();
    if (!frame.isNull()) {
      pc.painter->save();
      pc.painter->setRenderHint(QPainter::SmoothPixmapTransform);
      pc.painter->drawPixmap(toQRect(pos_), frame);
      pc.painter->restore();
    }
  }
  paintBorder(pc);
}

}  // namespace ui
