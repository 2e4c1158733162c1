/*
 * Opens the viewer's settings store over its folder, keeps the viewer's device GUID in that
 * store's file and reduces a typed connection code to bare digits. viewerDeviceGuid needs a store
 * from openViewerSettings, since it uses that store's file path.
 */
#include "viewer/core/viewer_settings_store.h"

#include "cloud/device.h"
#include "peer/crypto.h"
#include "platform/file_locations.h"
#include "platform/profile.h"

namespace viewer {

std::unique_ptr<settings::Settings> openViewerSettings(const std::filesystem::path& dir) {
  platform::FileLocations locations;
  locations.programDir = dir;
  locations.installed = true;
  locations.configRoot = dir;
  locations.machineSettingsFile = kViewerMachineSettingsFile;
  return std::make_unique<settings::Settings>(locations);
}

namespace {

constexpr char kViewerSection[] = "Viewer";
constexpr char kGuidKey[] = "DeviceGuid";

// A random (version 4) UUID in its usual text form.
std::string newGuid() {
  std::string bytes = peer::randomBytes(16);
  // Byte 6's high nibble becomes 4 (version) and byte 8's top two bits become 10 (variant); all
  // other bits stay random.
  bytes[6] = static_cast<char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 hex groups, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[static_cast<unsigned char>(bytes[i]) >> 4];
    text += kHex[static_cast<unsigned char>(bytes[i]) & 0xf];
  }
  return text;
}

}  // namespace

std::string viewerDeviceGuid(const settings::Settings& store) {
  const std::filesystem::path& file = store.settingsFilePath();
  // With no file path there is nowhere to keep a GUID, so the result is empty.
  if (file.empty()) return {};
  std::string guid = platform::readProfileString(file, kViewerSection, kGuidKey, "");
  if (!guid.empty()) return guid;
  guid = newGuid();
  // Read back: what is stored is what the cloud knows this viewer by.
  if (!platform::writeProfileString(file, kViewerSection, kGuidKey, guid)) return {};
  return platform::readProfileString(file, kViewerSection, kGuidKey, "");
}

std::optional<std::string> normalizeCode(std::string_view typed) {
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t' || typed.back() == '\n'))
    typed.remove_suffix(1);
  std::string digits;
  // Starting true rejects a leading separator; the same flag rejects doubled and trailing ones.
  bool separatorBefore = true;  // none may lead
  for (char c : typed) {
    if (c >= '0' && c <= '9') {
      digits += c;
      separatorBefore = false;
    } else if ((c == ' ' || c == '-') && !separatorBefore) {
      separatorBefore = true;
    } else {
      return std::nullopt;
    }
  }
  // "123 456 789" gives "123456789"; "123--456" fails at the second dash.
  if (separatorBefore || !cloud::isConnectionCode(digits)) return std::nullopt;
  return digits;
}

}  // namespace viewer
