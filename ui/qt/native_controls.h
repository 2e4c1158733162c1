// The Qt objects behind the controls that need one: an edit's line edit, a
// combo box's drop-down and an animated image's movie. Qt side of ui/, UI
// thread only; each is owned by its control.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "ui/controls.h"

namespace ui {

class EditField;

// The line edit lives as a child of the window's widget, which owns it.
struct EditNative {
  QPointer<EditField> edit;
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

// For tests driving the controls as a user would; null when there is none.
QLineEdit* nativeLineEdit(const Edit* edit);
QWidget* dropDownWidget(const Combo* combo);

}  // namespace ui
