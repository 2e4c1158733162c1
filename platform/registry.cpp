/*
 * Maps a backslash-separated key path to a folder below root_/HKLM, one lower-cased folder per
 * element, and keeps each value as a typed line in that folder's values.ini under section "Values"
 * through the profile functions. open() or create() must succeed before any read or write. Only
 * create() makes the key writable. Both first clear the previous key, so a failed call leaves the
 * object invalid.
 */
#include "platform/registry.h"

#include <charconv>
#include <system_error>

#include "platform/paths.h"
#include "platform/profile.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHiveFolder = "HKLM";
constexpr std::string_view kValuesFile = "values.ini";
constexpr std::string_view kValuesSection = "Values";
constexpr std::string_view kStringPrefix = "sz:\"";
constexpr std::string_view kDwordPrefix = "dword:";
constexpr size_t kMaxKeyNameLength = 255;

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The unnamed (default) value, passed as an empty name, is stored under "@".
std::string valueName(std::string_view name) { return name.empty() ? std::string("@") : std::string(name); }

}  // namespace

// With no state directory, root_ stays empty, so keyFolder() and with it every open() and create()
// fails.
RegistryKey::RegistryKey() {
  fs::path state = stateDirectory();
  if (!state.empty()) root_ = state / "registry";
}

RegistryKey::RegistryKey(fs::path root) : root_(std::move(root)) {}

std::optional<fs::path> RegistryKey::keyFolder(std::string_view keyPath) const {
  if (root_.empty()) return std::nullopt;
  fs::path folder = root_ / kHiveFolder;
  size_t count = 0;
  while (!keyPath.empty()) {
    size_t separator = keyPath.find('\\');
    std::string_view element = keyPath.substr(0, separator);
    keyPath = separator == std::string_view::npos ? std::string_view() : keyPath.substr(separator + 1);
    // Reached when the rest of the path is exactly one backslash: "A" followed by two backslashes
    // gives the folder for A alone, as a single final backslash does.
    if (element.empty() && separator != std::string_view::npos && keyPath.empty()) break;  // trailing backslash
    // These elements would escape or alias a folder, or exceed the length of a key name, so the
    // whole path is refused.
    if (element.empty() || element == "." || element == ".." || element.size() > kMaxKeyNameLength ||
        element.find('/') != std::string_view::npos || element.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    folder /= lowerAscii(element);
    ++count;
  }
  // An empty path, or one made only of a final separator, would name HKLM itself and is not a key.
  if (count == 0) return std::nullopt;
  return folder;
}

bool RegistryKey::open(std::string_view keyPath) {
  folder_.clear();
  writable_ = false;
  std::optional<fs::path> folder = keyFolder(keyPath);
  std::error_code error;
  if (!folder || !fs::is_directory(*folder, error)) return false;
  folder_ = *folder;
  return true;
}

bool RegistryKey::create(std::string_view keyPath) {
  folder_.clear();
  writable_ = false;
  std::optional<fs::path> folder = keyFolder(keyPath);
  if (!folder) return false;
  // Every level is owner-only, the state directory included.
  fs::path level = root_.has_parent_path() ? root_.parent_path() : root_;
  if (!createDirectories(level, fs::perms::owner_all)) return false;
  // Going level by level, e.g. root /s/registry and key SOFTWARE gives /s, /s/registry,
  // /s/registry/HKLM, /s/registry/HKLM/software, so each level this call creates gets 0700.
  for (const auto& element : folder->lexically_relative(level)) {
    level /= element;
    if (!createDirectories(level, fs::perms::owner_all)) return false;
  }
  folder_ = *folder;
  writable_ = true;
  return true;
}

std::optional<std::string> RegistryKey::readRaw(std::string_view name) const {
  if (!valid()) return std::nullopt;
  return readProfileValue(folder_ / kValuesFile, kValuesSection, valueName(name));
}

bool RegistryKey::writeRaw(std::string_view name, const std::string& data) {
  if (!valid() || !writable_) return false;
  return writeProfileString(folder_ / kValuesFile, kValuesSection, valueName(name), data);
}

std::optional<std::string> RegistryKey::readString(std::string_view name) const {
  std::optional<std::string> raw = readRaw(name);
  // Needs the prefix plus a closing quote: sz:"ab" gives ab, while sz:" alone is too short. The
  // last quote ends the text, so a written a"b reads back as a"b.
  if (!raw || raw->size() < kStringPrefix.size() + 1 || !raw->starts_with(kStringPrefix) || raw->back() != '"') {
    return std::nullopt;
  }
  return raw->substr(kStringPrefix.size(), raw->size() - kStringPrefix.size() - 1);
}

std::optional<uint32_t> RegistryKey::readDword(std::string_view name) const {
  std::optional<std::string> raw = readRaw(name);
  if (!raw || !raw->starts_with(kDwordPrefix)) return std::nullopt;
  std::string_view digits = std::string_view(*raw).substr(kDwordPrefix.size());
  uint32_t value = 0;
  // Decimal only, and every character after the prefix must be a digit: "dword:", "dword:-1" or a
  // number above 4294967295 give nullopt.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool RegistryKey::writeString(std::string_view name, std::string_view value) {
  return writeRaw(name, std::string(kStringPrefix) + std::string(value) + "\"");
}

bool RegistryKey::writeDword(std::string_view name, uint32_t value) {
  return writeRaw(name, std::string(kDwordPrefix) + std::to_string(value));
}

}  // namespace platform
