/*
 * Looks up one value in an INI file by reading it line by line. Each line is trimmed, and blank
 * lines and ';' lines are skipped. A '[...]' header decides whether the keys after it belong to
 * the wanted section, and the first matching key returns its trimmed value.
 */
#include "standins/host_service/ini_reader.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace hostservice {
namespace {

// Blanks are space, tab, CR and LF, so a line of only blanks such as " \r" comes back empty; for "
// a=b " first is 2 and last is 4, giving "a=b".
std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool equalNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> readIniValue(const std::filesystem::path& file, const std::string& section,
                                        const std::string& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // A header without ']' turns matching off, and the wanted section named again later turns it
      // back on.
      inSection = close != std::string::npos && equalNoCase(trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Only the first '=' splits, so a value may itself contain '='.
    if (equalNoCase(trim(line.substr(0, equals)), key)) return trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace hostservice
