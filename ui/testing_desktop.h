// Driving the desktop integration without a desktop: the tray icon's menu
// and clicks, and a stand-in for the desktop's notification service on a
// private session bus. UI thread; for tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class TrayIcon;

namespace testing {

// --- the tray icon ---

// Makes TrayIcon::available() answer |available|; nullopt asks the desktop
// again. The offscreen platform has no tray: tests that drive the icon
// pretend one.
void setTrayAvailableForTesting(std::optional<bool> available);

struct TrayMenuItem {
  std::string text;
  bool enabled = false;
};
// The menu as it would open now.
std::vector<TrayMenuItem> trayMenu(const TrayIcon& icon);
// Opens the menu and chooses the item |text| as a user would; false when it
// has no such item or the item is disabled. The item's action runs from the
// UI thread's queue.
bool chooseTrayMenuItem(const TrayIcon& icon, std::string_view text);
// A click (or double click) on the icon.
void clickTrayIcon(const TrayIcon& icon, bool doubleClick = false);
bool trayIconShown(const TrayIcon& icon);
bool trayIconHasPicture(const TrayIcon& icon);

// --- the notification service ---

// Owns "org.freedesktop.Notifications" on the bus at |busAddress| and
// records every Notify call; answers them with increasing ids. Calls of any
// other signature are refused as a real service refuses them.
class FakeNotificationService {
 public:
  struct Call {
    std::string appName;
    uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> hints;  // values as text
    int32_t expireTimeout = 0;
  };

  explicit FakeNotificationService(const std::string& busAddress);
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  // Connected and owning the name.
  bool ready() const;
  std::vector<Call> calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing
}  // namespace ui
