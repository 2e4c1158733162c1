#include "viewer/app/code_format.h"

#include "cloud/device.h"
#include "viewer/core/viewer_settings_store.h"

namespace viewer::ui {

std::optional<std::string> normalizeCode(QStringView typed) {
  // Far longer than any way of writing nine digits: not worth converting.
  if (typed.size() > 64) return std::nullopt;
  std::optional<std::string> digits = viewer::normalizeCode(typed.toUtf8().toStdString());
  if (!digits || digits->size() != kCodeDigits) return std::nullopt;
  return digits;
}

QString formatCode(const std::string& digits) { return QString::fromStdU16String(cloud::formatCode(digits)); }

}  // namespace viewer::ui
