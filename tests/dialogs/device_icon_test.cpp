#include "dialogs/device_icon.h"

#include <gtest/gtest.h>

namespace dialogs {
namespace {

// One map serves both windows: every kind at both sizes, read from the
// device type the service sends.
TEST(DeviceIconTest, EachKindHasItsPictureAtEachSize) {
  struct {
    const char* deviceType;
    cloud::DeviceKind kind;
    const char* label;
    const char* box;    // the approval box's picture
    const char* panel;  // the session panel's
  } cases[] = {
      {"pc:win", cloud::DeviceKind::kPc, "远程主机", "file='image_windows_48x48@2x.png'",
       "file='image_windows_44x44@2x.png'"},
      {"", cloud::DeviceKind::kPc, "远程主机", "file='image_windows_48x48@2x.png'",
       "file='image_windows_44x44@2x.png'"},
      {"android", cloud::DeviceKind::kAndroid, "Android设备", "file='image_android_48x48@2x.png'",
       "file='image_android_44x44@2x.png'"},
      {"ios", cloud::DeviceKind::kIos, "iOS设备", "file='image_ios_48x48@2x.png'", "file='image_ios_44x44@2x.png'"},
      {"xyz", cloud::DeviceKind::kUnknown, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceType);
    EXPECT_EQ(cloud::deviceKindOf(c.deviceType), c.kind);
    EXPECT_EQ(cloud::deviceKindLabel(c.kind), c.label);
    EXPECT_EQ(cloud::deviceTypeText(c.deviceType), c.label);
    EXPECT_EQ(deviceIcon(c.kind, DeviceIconSize::kApprovalBox), c.box);
    EXPECT_EQ(deviceIcon(c.kind, DeviceIconSize::kSessionPanel), c.panel);
  }
}

}  // namespace
}  // namespace dialogs
