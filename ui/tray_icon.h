// TrayIcon: the program's icon in the desktop's notification area (the
// system tray): a picture, a tooltip, a context menu and a callback for a
// click on the icon itself.
//
// UI thread: created, used and destroyed there. Its owner (the main window)
// keeps it in a std::unique_ptr. A chosen menu item and a click on the icon
// run from the UI thread's queue once the desktop's own handling of the
// click is over, so they may run a modal window or destroy the icon; nothing
// runs after the icon is gone.
//
// Where the desktop has no notification area (no tray host, the offscreen
// platform), create() makes nothing and says so in one INFO log line; the
// program then simply has no tray icon.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class TrayIcon {
 public:
  struct MenuItem {
    std::string text;
    std::function<void()> run;
    // Asked each time the menu opens; empty: always enabled.
    std::function<bool()> enabled;
  };
  struct Options {
    int iconResourceId = 0;  // resource of type "ICON"
    std::string toolTip;
    std::vector<MenuItem> menu;
    // A click or double click on the icon (not the menu's button).
    std::function<void()> onActivated;
  };

  // Whether the desktop shows tray icons now.
  static bool available();
  // The icon, shown; null where available() is false.
  static std::unique_ptr<TrayIcon> create(Options options);

  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  void setToolTip(std::string_view text);
  std::string toolTip() const;

  struct Impl;
  // Internal: the backend's state (the test interface reaches it).
  Impl& impl() const { return *impl_; }

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
