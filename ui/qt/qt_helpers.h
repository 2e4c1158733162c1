// Conversions between the toolkit's plain types and Qt's, the fonts and the
// decoded skin images. Qt side of ui/, UI thread only.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>

#include "ui/win_types.h"
#include "ui/window_state.h"

namespace ui {

QColor toQColor(Color c);
QRect toQRect(const Rect& r);
QString qs(std::string_view utf8);
std::string us(const QString& text);

// "微软雅黑" and the other Windows faces map to the CJK sans face.
QFont makeFont(const FontInfo& info);
// The layout's font |index| (-1 or unknown: the layout's default font).
QFont fontOf(const WindowState& state, int index);

// A decoded skin image (cached per file); null when missing or undecodable.
const QPixmap* skinPixmap(const std::string& folder, const std::string& file);

}  // namespace ui
