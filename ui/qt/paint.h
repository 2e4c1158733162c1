// What a control paints with. Qt side of ui/, UI thread only.
#pragma once

#include <QPainter>
#include <QRect>

#include "ui/window_state.h"

namespace ui {

struct PaintContext {
  QPainter* painter = nullptr;
  WindowState* window = nullptr;
  QRect clip;  // what needs painting, in window coordinates
};

}  // namespace ui
