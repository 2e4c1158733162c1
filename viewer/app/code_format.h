// The PC's connection code as people type and read it: nine digits, which
// the PC shows grouped ("123 456 789") and people copy with blanks, dashes or
// nothing between the digits. The UI's side of the core's and the cloud
// module's code helpers (one set of rules), with the length the PCs' codes
// have. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <string>

namespace viewer::ui {

inline constexpr size_t kCodeDigits = 9;

// The nine digits of |typed| ("123 456 789", "123-456-789", "123456789",
// with blanks around), or nothing when it is not such a code.
std::optional<std::string> normalizeCode(QStringView typed);

// |digits| in groups of three ("123 456 789").
QString formatCode(const std::string& digits);

}  // namespace viewer::ui
