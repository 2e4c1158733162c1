// The scroll area around the remote screen: at fit scale the view fills it
// (no scroll bars), at actual size the view is the picture's size and the
// area scrolls over it.
//
// Thread: UI thread. Owned by the session window; owns its RemoteView.
#pragma once

#include <QScrollArea>

#include "viewer/app/remote_view.h"

namespace viewer::ui {

class RemoteArea : public QScrollArea {
  Q_OBJECT

 public:
  explicit RemoteArea(QWidget* parent = nullptr);

  RemoteView* view() const { return view_; }
  void setScaleMode(ScaleMode mode);
  void setPicture(std::shared_ptr<const Picture> picture);

 private:
  RemoteView* view_;
};

}  // namespace viewer::ui
