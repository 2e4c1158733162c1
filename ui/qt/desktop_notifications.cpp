// Desktop notifications over Qt D-Bus: org.freedesktop.Notifications.Notify
// with the signature "susssasa{sv}i", sent asynchronously.
#include "ui/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "ui/backend.h"
#include "ui/qt/qt_helpers.h"

namespace ui {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// Notifications asked for while the connection is being made; more are
// dropped (a burst at start-up, not a backlog worth keeping).
constexpr size_t kMaxQueued = 8;
// How long the service may take to answer one notification.
constexpr int kCallTimeoutMs = 10000;
constexpr unsigned char kUrgencyNormal = 1;

// Each instance gets its own connection name, because Qt keys named connections by name.
std::atomic<int> g_connectionCount{0};

// The session bus's address, or empty when there is none. Resolved here so
// that libdbus never tries to start a bus on its own.
std::string sessionBusAddress() {
  // A non-empty DBUS_SESSION_BUS_ADDRESS wins over any other source.
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::string socket = std::string(runtime) + "/bus";
    struct stat st {};
    // $XDG_RUNTIME_DIR/bus is used only if it exists and is a socket, given as a "unix:path="
    // address.
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return "unix:path=" + socket;
  }
  return {};
}

}  // namespace

// The owner, the connector thread and posted tasks share this state through a shared_ptr. A
// connected() task that runs after the owner is gone still finds it alive, and ownerAlive tells it
// to do nothing.
struct DesktopNotifications::State {
  // The phase stays connecting until connected() runs on the UI thread, then becomes connected or
  // off. Nothing leaves off.
  enum class Phase { connecting, connected, off };

  Options options;
  Phase phase = Phase::connecting;
  bool ownerAlive = true;
  QString connectionName;
  std::optional<QDBusConnection> connection;
  std::deque<std::pair<std::string, std::string>> queued;
  // Resetting this deletes every watcher and its connection, so answered() never runs after the
  // destructor.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();  // parent of the call watchers
  int pending = 0;
  // Only the first failure in a run is logged. Any success starts a new run.
  bool failureLogged = false;
  std::thread connector;

  void connected(bool ok, const std::string& error);
  void send(const std::string& summary, const std::string& body);
  void answered(const QDBusPendingCall& call);
};

void DesktopNotifications::State::connected(bool ok, const std::string& error) {
  if (!ownerAlive) return;
  if (!ok) {
    phase = Phase::off;
    // Turning off drops the notifications that were waiting.
    queued.clear();
    LOG(INFO) << "Desktop notifications are off: cannot connect to the session bus: " << error;
    return;
  }
  // Opens, by name, the connection the connector thread registered with connectToBus.
  connection = QDBusConnection(connectionName);
  phase = Phase::connected;
  // Waiting notifications are sent in the order they were asked for.
  while (!queued.empty()) {
    auto [summary, body] = std::move(queued.front());
    queued.pop_front();
    send(summary, body);
  }
}

void DesktopNotifications::State::send(const std::string& summary, const std::string& body) {
  // The arguments follow the Notify signature: application name, replaces-id 0 for a new
  // notification, icon, summary, body, no actions, hints, and an expiry of -1 for the server's
  // default.
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
  QVariantMap hints;
  hints.insert("desktop-entry", qs(options.desktopEntry));
  hints.insert("urgency", QVariant::fromValue<uchar>(kUrgencyNormal));
  call << qs(options.appName) << uint(0) << qs(options.appIcon) << qs(summary) << qs(body) << QStringList() << hints
       << int(-1);
  // asyncCall does not block. The watcher reports the answer or the timeout later.
  auto* watcher = new QDBusPendingCallWatcher(connection->asyncCall(call, kCallTimeoutMs), context.get());
  ++pending;
  // Capturing this is sound only because the connection's receiver is context, which the State
  // owns.
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context.get(), [this](QDBusPendingCallWatcher* w) {
    answered(*w);
    w->deleteLater();
  });
}

void DesktopNotifications::State::answered(const QDBusPendingCall& call) {
  // Every finished call decrements pending, whether it succeeded or failed.
  --pending;
  if (!call.isError()) {
    failureLogged = false;
    return;
  }
  if (failureLogged) return;
  failureLogged = true;
  const QDBusError error = call.error();
  LOG(INFO) << "Desktop notification not shown (no notification service?): " << us(error.name()) << ": "
            << us(error.message());
}

DesktopNotifications::DesktopNotifications(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  // With no bus address the instance is off at once and starts no thread.
  const std::string address = sessionBusAddress();
  if (address.empty()) {
    state_->phase = State::Phase::off;
    LOG(INFO) << "Desktop notifications are off: no session bus";
    return;
  }
  // For example, the first instance is named "zr-notifications-1".
  state_->connectionName = QString("zr-notifications-%1").arg(++g_connectionCount);
  // Connecting waits for the bus's answer: not on the UI thread.
  state_->connector = std::thread([state = state_, address, name = state_->connectionName] {
    QDBusConnection connection = QDBusConnection::connectToBus(qs(address), name);
    const bool ok = connection.isConnected();
    std::string error = ok ? std::string() : us(connection.lastError().message());
    backend::postToUiThread([state, ok, error] { state->connected(ok, error); });
  });
}

DesktopNotifications::~DesktopNotifications() {
  State& s = *state_;
  // ownerAlive is cleared first, so a connected() task still queued does nothing. The join may
  // block until connectToBus returns.
  s.ownerAlive = false;
  if (s.connector.joinable()) s.connector.join();
  // Unanswered calls are dropped with their watchers.
  s.context.reset();
  s.connection.reset();
  if (!s.connectionName.isEmpty()) QDBusConnection::disconnectFromBus(s.connectionName);
}

void DesktopNotifications::notify(const std::string& summary, const std::string& body) {
  State& s = *state_;
  switch (s.phase) {
    case State::Phase::off:
      return;
    case State::Phase::connecting:
      // When the queue is full, the oldest waiting notification is dropped to make room for the
      // new one.
      if (s.queued.size() >= kMaxQueued) s.queued.pop_front();
      s.queued.emplace_back(summary, body);
      return;
    case State::Phase::connected:
      s.send(summary, body);
      return;
  }
}

// Counts calls awaiting an answer plus notifications still waiting for the connection.
int DesktopNotifications::pendingCalls() const { return state_->pending + static_cast<int>(state_->queued.size()); }

}  // namespace ui
