// The viewer's cloud settings: the companion's settings format (settings/
// settings.h) over the viewer's own folder, so the cloud requests
// (registration, look-up) read its [Cloud] section unchanged and an
// administrator copies the same [Cloud] section the PCs get. The folder is
// treated as an installed program's: the settings file is <dir>/config/
// setting.cfg (owner-only), and while it names no [Cloud] "Endpoint" the
// machine's file kViewerMachineSettingsFile supplies the section.
//
// Any thread; the store has no state besides its paths.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace viewer {

inline constexpr char kViewerMachineSettingsFile[] = "/etc/zentriremotelite/viewer/setting.cfg";

// Creates the folder (0700) and the settings file (0600) when missing.
std::unique_ptr<settings::Settings> openViewerSettings(const std::filesystem::path& dir);

// This viewer's device GUID: [Viewer] DeviceGuid of the settings file (which
// is owner-only), made once and stored there when missing. Empty only when
// it can be neither read nor stored.
std::string viewerDeviceGuid(const settings::Settings& store);

// A PC's connection code as typed: digits with single blanks or dashes
// between groups ("123 456 789", "123-456-789", "123456789"); the digits,
// or nullopt when it is no code. Blanks around it are ignored (pasted).
std::optional<std::string> normalizeCode(std::string_view typed);

}  // namespace viewer
