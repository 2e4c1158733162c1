// CMainFrame on the desktop beyond its window: the tray icon (the status
// text as its tooltip; show, copy and exit in its menu) and the desktop
// notifications.
#include "app/main_window/main_frame.h"
#include "base/logging.h"
#include "platform/resources.h"
#include "ui/controls.h"
#include "ui/desktop.h"
#include "ui/desktop_notifications.h"
#include "ui/tray_icon.h"

namespace app {

namespace {

constexpr int kReportCopy = 90103;

constexpr char kTrayShow[] = "显示主界面";
constexpr char kTrayCopy[] = "复制连接码和密码";
constexpr char kTrayExit[] = "退出";

// As the menu entry names the program and its icon.
constexpr char kAppName[] = "赞特远控Lite";
constexpr char kIconName[] = "zentriremotelite";
constexpr char kDesktopEntry[] = "zentriremotelite";

}  // namespace

void CMainFrame::createDesktopIntegration() {
  ui::TrayIcon::Options tray;
  tray.iconResourceId = platform::kWindowIconId;
  tray.toolTip = c_.lbSecureTip ? c_.lbSecureTip->text() : std::string();
  tray.menu = {
      {kTrayShow, [this] { bringToFront(); }, {}},
      {kTrayCopy, [this] { copyConnectionCode(); }, [this] { return canCopyConnectionCode(); }},
      {kTrayExit,
       [this] {
         // The window comes first: its confirmation belongs to it. While one
         // of its own windows runs modally the close button cannot be
         // reached either; the user sees that window and finishes it first.
         bringToFront();
         if (!isEnabled()) {
           LOG(INFO) << "Exit from the tray waits: a window of the main window is open";
           return;
         }
         exitWithConfirmation(true);
       },
       {}},
  };
  tray.onActivated = [this] { bringToFront(); };
  tray_ = ui::TrayIcon::create(std::move(tray));

  if (deps_.desktopNotifications) {
    notifications_ = std::make_unique<ui::DesktopNotifications>(
        ui::DesktopNotifications::Options{kAppName, kIconName, kDesktopEntry});
  }
}

void CMainFrame::endDesktopIntegration() {
  tray_.reset();
  notifications_.reset();
}

void CMainFrame::showStatus(const std::string& text) {
  if (c_.lbSecureTip) c_.lbSecureTip->setText(text);
  if (tray_) tray_->setToolTip(text);
}

void CMainFrame::copyConnectionCode() {
  if (!ui::setClipboardText(copyText())) LOG(WARNING) << "the clipboard is not available; nothing copied";
  showCopyTip("连接码已复制");
  report(kReportCopy);
}

// Exactly when the window offers its copy button (after logon, not offline).
bool CMainFrame::canCopyConnectionCode() const { return c_.btnCopy && c_.btnCopy->isReallyVisible(); }

void CMainFrame::notifyDesktop(const std::string& summary, const std::string& body) {
  if (notifications_) notifications_->notify(summary, body);
}

}  // namespace app
