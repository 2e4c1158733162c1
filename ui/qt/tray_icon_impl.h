// The Qt side of ui::TrayIcon, shared by the icon and its test interface.
// UI thread only.
#pragma once

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

#include "ui/tray_icon.h"

namespace ui {

struct TrayIcon::Impl {
  std::unique_ptr<QSystemTrayIcon> icon;
  std::unique_ptr<QMenu> menu;  // the icon does not own its menu
  std::vector<MenuItem> items;
  std::vector<QAction*> actions;  // owned by the menu, one per item
  std::function<void()> onActivated;
  // Expires with the icon: queued actions check it before they run.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  void runLater(const std::function<void()>& f);
  void refreshEnabled();
};

}  // namespace ui
