// What the desktop's notifications say about a control request and about a
// session that starts or ends. Names come from the controlling device, so
// they are bounded, stripped of control characters and escaped for the
// services that read a notification's body as markup. Only the device's kind
// and name ever go into a notice: never a password or a code.
//
// Plain functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app {

struct DesktopNotice {
  std::string summary;
  std::string body;
};

// |deviceKind| is cloud::deviceTypeText's label ("Android设备", ...).
DesktopNotice controlRequestNotice(std::string_view deviceKind, std::string_view name);
DesktopNotice sessionStartedNotice(std::string_view name);
// |seconds| the session lasted, shown as hours:minutes:seconds.
DesktopNotice sessionEndedNotice(std::string_view name, int64_t seconds);

// A controller's name as a notice shows it (see above); at most
// kNoticeNameBytes bytes of it before "...".
inline constexpr size_t kNoticeNameBytes = 64;
std::string noticeName(std::string_view name);

}  // namespace app
