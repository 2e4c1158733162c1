// Read-only access to one key of an INI file with the profile-file rules the
// companion writes by: section and key names compared without letter case,
// values trimmed of surrounding blanks, the first occurrence wins. The
// service never writes the companion's settings file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace hostservice {

// The value of [section] key, or nullopt when the file, the section or the
// key is missing.
std::optional<std::string> readIniValue(const std::filesystem::path& file, const std::string& section,
                                        const std::string& key);

}  // namespace hostservice
