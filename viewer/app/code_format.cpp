#include "viewer/app/code_format.h"

namespace viewer::ui {

std::optional<std::string> normalizeCode(QStringView typed) {
  const QStringView text = typed.trimmed();
  // Far longer than any grouping of nine digits: not a code, and not worth
  // walking through.
  if (text.size() > 32) return std::nullopt;
  std::string digits;
  QChar separator;
  int groupLength = 0;
  for (const QChar c : text) {
    if (c >= u'0' && c <= u'9') {
      digits.push_back(static_cast<char>(c.unicode()));
      ++groupLength;
      continue;
    }
    if (c != u' ' && c != u'-') return std::nullopt;
    // Separators only between groups of three, and one kind throughout, so a
    // mistyped "12 3456 789" is not taken for a code.
    if (groupLength != 3 || (!separator.isNull() && c != separator)) return std::nullopt;
    separator = c;
    groupLength = 0;
  }
  if (static_cast<int>(digits.size()) != kCodeDigits) return std::nullopt;
  if (!separator.isNull() && groupLength != 3) return std::nullopt;
  return digits;
}

QString formatCode(const std::string& digits) {
  const QString text = QString::fromStdString(digits);
  if (static_cast<int>(digits.size()) != kCodeDigits) return text;
  return text.left(3) + u' ' + text.mid(3, 3) + u' ' + text.mid(6);
}

}  // namespace viewer::ui
