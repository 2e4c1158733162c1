// The tray icon on QSystemTrayIcon, its menu on a QMenu.
#include "ui/tray_icon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <optional>
#include <utility>

#include "base/logging.h"
#include "platform/resources.h"
#include "ui/backend.h"
#include "ui/qt/qt_helpers.h"
#include "ui/qt/tray_icon_impl.h"
#include "ui/testing_desktop.h"

namespace ui {

namespace {

// Set only through setTrayAvailableForTesting; while it holds a value, available() returns that
// value instead of asking Qt.
std::optional<bool> g_availableForTesting;  // UI thread

// An empty resource or bytes Qt cannot decode give a null QIcon, which trayIconHasPicture then
// reports as no picture.
QIcon iconFromResource(int id) {
  auto bytes = platform::findResource(platform::kIconResourceType, id);
  QPixmap pm;
  if (!bytes.empty()) pm.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()));
  return pm.isNull() ? QIcon() : QIcon(pm);
}

}  // namespace

// Runs |f| from the UI thread's queue, unless the icon is gone by then.
void TrayIcon::Impl::runLater(const std::function<void()>& f) {
  if (!f) return;
  // The queued lambda holds only a weak_ptr to |alive|, and the destructor resets |alive| first,
  // so work queued before the icon went finds it expired and does nothing.
  backend::postToUiThread([alive = std::weak_ptr<bool>(alive), f] {
    if (!alive.expired()) f();
  });
}

void TrayIcon::Impl::refreshEnabled() {
  for (size_t i = 0; i < items.size() && i < actions.size(); ++i) {
    // An item without an enabled callback is always enabled; otherwise its callback decides afresh
    // each time the menu is about to show.
    actions[i]->setEnabled(!items[i].enabled || items[i].enabled());
  }
}

bool TrayIcon::available() {
  if (g_availableForTesting) return *g_availableForTesting;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<TrayIcon> TrayIcon::create(Options options) {
  if (!available()) {
    LOG(INFO) << "No notification area on this desktop: the program shows no tray icon";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->items = std::move(options.menu);
  impl->onActivated = std::move(options.onActivated);
  impl->menu = std::make_unique<QMenu>();
  for (const MenuItem& item : impl->items) {
    QAction* action = impl->menu->addAction(qs(item.text));
    impl->actions.push_back(action);
    // Triggering does not run the item at once: runLater queues a copy of its |run|, so the
    // desktop's handling of the click ends before the item can open a modal window or destroy the
    // icon.
    QObject::connect(action, &QAction::triggered, action, [i = impl.get(), run = item.run] { i->runLater(run); });
  }
  Impl* raw = impl.get();
  // Every time the menu opens, each action's enabled state is recomputed from its callback.
  QObject::connect(impl->menu.get(), &QMenu::aboutToShow, impl->menu.get(), [raw] { raw->refreshEnabled(); });

  impl->icon = std::make_unique<QSystemTrayIcon>(iconFromResource(options.iconResourceId));
  impl->icon->setToolTip(qs(options.toolTip));
  impl->icon->setContextMenu(impl->menu.get());
  QObject::connect(impl->icon.get(), &QSystemTrayIcon::activated, impl->icon.get(),
                   [raw](QSystemTrayIcon::ActivationReason reason) {
                     // The context button opens the menu by itself.
                     if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                       // Queued like a menu item, so onActivated may itself destroy the icon.
                       raw->runLater(raw->onActivated);
                     }
                   });
  impl->icon->show();
  return std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() {
  // Expiring |alive| before anything else makes every callback still in the UI thread's queue a
  // no-op.
  impl_->alive.reset();
  // The desktop loses the icon before its menu goes.
  impl_->icon->hide();
  impl_->icon.reset();
  impl_->menu.reset();
}

void TrayIcon::setToolTip(std::string_view text) { impl_->icon->setToolTip(qs(text)); }

std::string TrayIcon::toolTip() const { return us(impl_->icon->toolTip()); }

// --- the test interface ---

namespace testing {

void setTrayAvailableForTesting(std::optional<bool> available) { g_availableForTesting = available; }

std::vector<TrayMenuItem> trayMenu(const TrayIcon& icon) {
  TrayIcon::Impl& impl = icon.impl();
  // What the desktop does before it shows the menu.
  emit impl.menu->aboutToShow();
  std::vector<TrayMenuItem> items;
  for (QAction* action : impl.menu->actions()) items.push_back({us(action->text()), action->isEnabled()});
  return items;
}

// Only the first action with a matching text counts. If it is disabled, the result is false even
// when a later item has the same text. On true, the item's run has only been queued, not yet
// called.
bool chooseTrayMenuItem(const TrayIcon& icon, std::string_view text) {
  TrayIcon::Impl& impl = icon.impl();
  emit impl.menu->aboutToShow();
  for (QAction* action : impl.menu->actions()) {
    if (us(action->text()) != text) continue;
    if (!action->isEnabled()) return false;
    action->trigger();
    return true;
  }
  return false;
}

void clickTrayIcon(const TrayIcon& icon, bool doubleClick) {
  // The activated signal is emitted directly, as if the desktop reported the click; the handler
  // still queues onActivated.
  emit icon.impl().icon->activated(doubleClick ? QSystemTrayIcon::DoubleClick : QSystemTrayIcon::Trigger);
}

bool trayIconShown(const TrayIcon& icon) { return icon.impl().icon->isVisible(); }

bool trayIconHasPicture(const TrayIcon& icon) { return !icon.impl().icon->icon().isNull(); }

}  // namespace testing

}  // namespace ui
