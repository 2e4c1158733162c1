// The notification service stand-in of ui/testing_desktop.h on Qt D-Bus.
// (The tray icon's test interface is in tray_icon.cpp, beside its state.)
#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <atomic>

#include "ui/qt/qt_helpers.h"
#include "ui/testing_desktop.h"

namespace ui::testing {

namespace {

std::atomic<int> g_serviceCount{0};

std::string hintText(const QVariant& v) {
  switch (v.metaType().id()) {
    case QMetaType::UChar:
      return std::to_string(v.value<uchar>());
    case QMetaType::Bool:
      return v.toBool() ? "true" : "false";
    default:
      return us(v.toString());
  }
}

class NotificationsObject : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  std::vector<FakeNotificationService::Call> calls;

 public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    FakeNotificationService::Call call;
    call.appName = us(appName);
    call.replacesId = replacesId;
    call.appIcon = us(appIcon);
    call.summary = us(summary);
    call.body = us(body);
    for (const QString& a : actions) call.actions.push_back(us(a));
    for (auto it = hints.begin(); it != hints.end(); ++it) call.hints[us(it.key())] = hintText(it.value());
    call.expireTimeout = expireTimeout;
    calls.push_back(std::move(call));
    return static_cast<uint>(calls.size());
  }
  QStringList GetCapabilities() { return {"body"}; }
  void CloseNotification(uint) {}
};

}  // namespace

// Qt D-Bus ties an exported object to the connection's private side with a
// direct connection of its destroyed() signal; that side lives on Qt's D-Bus
// thread and, when it goes, walks its senders, calling each one's
// metaObject(). So the object must be gone before the connection may be:
// it is destroyed on this (its own) thread while |connection| still holds
// the private side alive, and only then is the connection let go.
struct FakeNotificationService::Impl {
  QString name;
  std::unique_ptr<QDBusConnection> connection;
  std::unique_ptr<NotificationsObject> object = std::make_unique<NotificationsObject>();
  bool ready = false;
};

FakeNotificationService::FakeNotificationService(const std::string& busAddress) : impl_(std::make_unique<Impl>()) {
  impl_->name = QString("zr-fake-notifications-%1").arg(++g_serviceCount);
  impl_->connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(qs(busAddress), impl_->name));
  if (!impl_->connection->isConnected()) return;
  impl_->ready = impl_->connection->registerObject("/org/freedesktop/Notifications", impl_->object.get(),
                                                   QDBusConnection::ExportAllSlots) &&
                 impl_->connection->registerService("org.freedesktop.Notifications");
}

FakeNotificationService::~FakeNotificationService() {
  if (impl_->connection->isConnected()) {
    impl_->connection->unregisterService("org.freedesktop.Notifications");
    impl_->connection->unregisterObject("/org/freedesktop/Notifications");
  }
  impl_->object.reset();
  impl_->connection.reset();
  QDBusConnection::disconnectFromBus(impl_->name);
}

bool FakeNotificationService::ready() const { return impl_->ready; }

std::vector<FakeNotificationService::Call> FakeNotificationService::calls() const { return impl_->object->calls; }

}  // namespace ui::testing

#include "testing_desktop.moc"
