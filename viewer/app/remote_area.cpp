/*
 * Wraps a RemoteView in a scroll area. In fit mode the area resizes the view to its own size; at
 * actual size the view is resized to the picture at once, and again on each size change, so the
 * scroll bars appear.
 */
#include "viewer/app/remote_area.h"

namespace viewer::ui {

RemoteArea::RemoteArea(QWidget* parent) : QScrollArea(parent), view_(new RemoteView) {
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::NoFrame);
  setBackgroundRole(QPalette::Dark);
  setWidget(view_);
  setFocusProxy(view_);
  setAccessibleName(tr("Remote screen area"));
  setScaleMode(ScaleMode::kFit);
}

void RemoteArea::setScaleMode(ScaleMode mode) {
  view_->setScaleMode(mode);
  setWidgetResizable(mode == ScaleMode::kFit);
  if (mode == ScaleMode::kActualSize && !view_->pictureSize().isEmpty()) view_->resize(view_->pictureSize());
}

void RemoteArea::setPicture(std::shared_ptr<const Picture> picture) { view_->setPicture(std::move(picture)); }

}  // namespace viewer::ui
