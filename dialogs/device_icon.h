// The picture of a controlling device's kind, one map for the windows that
// show one: the approval box (48 px) and the session panel (44 px). Pure
// functions: any thread.
#pragma once

#include <string>

#include "cloud/device.h"

namespace dialogs {

// The sizes the layouts have images for.
enum class DeviceIconSize { kApprovalBox = 48, kSessionPanel = 44 };

// The background-image text of |kind| at |size|
// ("file='image_android_48x48@2x.png'"); "" for an unknown kind, which keeps
// whatever the window shows.
std::string deviceIcon(cloud::DeviceKind kind, DeviceIconSize size);

}  // namespace dialogs
