// What the desktop's notifications say about a control request, about a
// session that starts or ends, and about repeated wrong passwords. Names come from the controlling device, so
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
// |failures| wrong connection passwords in a row; while |retryAfterSeconds|
// is above 0 the service refuses connections for that long. Neither the
// password tried nor the right one is ever part of it.
DesktopNotice passwordFailuresNotice(int32_t failures, int32_t retryAfterSeconds);
// The service cannot show this desktop to controllers: a Wayland session
// (the only reason the service names today).
DesktopNotice desktopUnavailableWaylandNotice();

// A controller's name as a notice shows it (see above); at most
// kNoticeNameBytes bytes of it before "...".
inline constexpr size_t kNoticeNameBytes = 64;
std::string noticeName(std::string_view name);

}  // namespace app
