/*
 * Maps a device kind to the layout background-image string, sized by the enum's pixel value; an
 * unknown kind yields an empty string.
 */
#include "dialogs/device_icon.h"

namespace dialogs {

std::string deviceIcon(cloud::DeviceKind kind, DeviceIconSize size) {
  const char* picture = nullptr;
  switch (kind) {
    case cloud::DeviceKind::kPc:
      picture = "windows";
      break;
    case cloud::DeviceKind::kAndroid:
      picture = "android";
      break;
    case cloud::DeviceKind::kIos:
      picture = "ios";
      break;
    case cloud::DeviceKind::kUnknown:
      return {};
  }
  const std::string px = std::to_string(static_cast<int>(size));
  return "file='image_" + std::string(picture) + "_" + px + "x" + px + "@2x.png'";
}

}  // namespace dialogs
