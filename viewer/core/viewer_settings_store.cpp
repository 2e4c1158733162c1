#include "viewer/core/viewer_settings_store.h"

#include "cloud/device.h"
#include "platform/file_locations.h"

namespace viewer {

std::unique_ptr<settings::Settings> openViewerSettings(const std::filesystem::path& dir) {
  platform::FileLocations locations;
  locations.programDir = dir;
  locations.installed = true;
  locations.configRoot = dir;
  locations.machineSettingsFile = kViewerMachineSettingsFile;
  return std::make_unique<settings::Settings>(locations);
}

std::optional<std::string> normalizeCode(std::string_view typed) {
  while (!typed.empty() && (typed.front() == ' ' || typed.front() == '\t')) typed.remove_prefix(1);
  while (!typed.empty() && (typed.back() == ' ' || typed.back() == '\t' || typed.back() == '\n'))
    typed.remove_suffix(1);
  std::string digits;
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
  if (separatorBefore || !cloud::isConnectionCode(digits)) return std::nullopt;
  return digits;
}

}  // namespace viewer
