/*
 * Converts between the toolkit's plain types and Qt's, builds QFonts from a layout's font entries
 * and decodes skin images once per file. fontOf picks a usable entry, falling back to the layout's
 * default font and then to built-in defaults, and makeFont swaps the listed Windows faces for a
 * CJK sans face. skinPixmap keeps every result, failures included, in one process-wide cache that
 * is never emptied.
 */
#include <QFontDatabase>
#include <QPixmap>

#include <map>

#include "base/logging.h"
#include "ui/qt/qt_helpers.h"
#include "ui/skin.h"

namespace ui {

// Color is read as a QRgb, alpha in the top byte.
QColor toQColor(Color c) { return QColor::fromRgba(c); }

QRect toQRect(const Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

QString qs(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

std::string us(const QString& text) { return text.toStdString(); }

QFont makeFont(const FontInfo& info) {
  // The layouts name Windows faces; Chinese text needs the CJK sans face.
  static const char* kCjk = "Noto Sans CJK SC";
  QString face = qs(info.face);
  bool windowsFace = face.isEmpty() || face == QStringLiteral("微软雅黑") || face == QStringLiteral("宋体") ||
                     face == QStringLiteral("黑体") || face.compare("Microsoft YaHei", Qt::CaseInsensitive) == 0 ||
                     face.compare("SimSun", Qt::CaseInsensitive) == 0 ||
                     face.compare("Tahoma", Qt::CaseInsensitive) == 0;
  QFont f(windowsFace ? QString(kCjk) : face);
  // Pixel size, not points, so text matches the skin's pixel layout; 0 or less falls back to 12.
  f.setPixelSize(info.size > 0 ? info.size : 12);
  f.setBold(info.bold);
  f.setUnderline(info.underline);
  f.setItalic(info.italic);
  f.setStyleStrategy(QFont::PreferAntialias);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont fontOf(const WindowState& state, int index) {
  const auto& fonts = state.fonts;
  // An index out of range or naming an empty face falls back to defaultFont; if that is unusable
  // too, e.g. -1, the built-in 12-pixel CJK face is used.
  if (index < 0 || index >= static_cast<int>(fonts.size()) || fonts[index].face.empty()) index = state.defaultFont;
  if (index >= 0 && index < static_cast<int>(fonts.size()) && !fonts[index].face.empty()) {
    return makeFont(fonts[index]);
  }
  return makeFont(FontInfo{});
}

const QPixmap* skinPixmap(const std::string& folder, const std::string& file) {
  // UI thread only: one decoded copy per file for the whole process.
  static auto* cache = new std::map<std::string, std::unique_ptr<QPixmap>>;
  // The '|' keeps folder and file apart in one key.
  std::string key = folder + "|" + file;
  auto it = cache->find(key);
  if (it != cache->end()) return it->second.get();
  std::unique_ptr<QPixmap> pm;
  if (auto bytes = readSkinFileIn(folder, file)) {
    pm = std::make_unique<QPixmap>();
    if (!pm->loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()))) {
      LOG(WARNING) << "Skin image cannot be decoded: " << file;
      pm.reset();
    }
  } else {
    LOG(WARNING) << "Skin image not found: " << file;
  }
  auto* raw = pm.get();
  (*cache)[key] = std::move(pm);
  return raw;
}

}  // namespace ui
