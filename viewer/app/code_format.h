// The PC's connection code as people type and read it: nine digits, which
// the PC shows grouped ("123 456 789") and people copy with spaces, dashes or
// nothing between the groups. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string>

namespace viewer::ui {

inline constexpr int kCodeDigits = 9;

// The nine digits of |typed| ("123 456 789", "123-456-789", "123456789",
// with blanks around), or nothing when it is not such a code.
std::optional<std::string> normalizeCode(QStringView typed);

// |digits| in groups of three ("123 456 789"); other text is returned as is.
QString formatCode(const std::string& digits);

}  // namespace viewer::ui
