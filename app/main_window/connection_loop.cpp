// ConnectionLoop: the start-up loop, logon attempts, background
// registrations and the state machine of the status line.
#include "app/main_window/connection_loop.h"

#include <chrono>
#include <utility>

#include "app/main_window/signalling_client.h"
#include "base/logging.h"
#include "base/main_window_messages.h"

namespace app {

ConnectionLoop::ConnectionLoop(Dependencies dependencies) : deps_(std::move(dependencies)) {}

void ConnectionLoop::start() {
  if (!deps_.signalling) return;
  deps_.threads->start([this] { run(); });
}

// The signalling worker: registration and broker parameters every few
// seconds until both succeed, then the MQTT network loop. Whenever no network
// loop runs (the broker could not be reached, or the loop ended for good on a
// fatal error) the window shows offline and the worker starts over after the
// same back-off: nothing else would ever connect again.
void ConnectionLoop::run() {
  SignallingClient& signalling = *deps_.signalling;
  WorkerThreads& threads = *deps_.threads;
  while (!threads.stopping()) {
    cloud::Device copy = device();
    if (deps_.registerDevice(copy)) {
      const std::string code = copy.connectionCode;
      deps_.sink->postWindowObject(base::UM_DEVICE_REGISTERED, 0,
                                   base::messageObject(std::make_unique<cloud::Device>(std::move(copy))));
      if (!threads.stopping() && signalling.getMQTTConnectInfo(code)) {
        deps_.sink->postWindowMessage(base::UM_LOGON_RESULT, 0, 0);
        if (threads.stopping()) return;
        const bool loopEnded = signalling.run();
        if (threads.stopping()) return;
        if (loopEnded) {
          LOG(WARNING) << "the MQTT network loop ended; it starts again in " << deps_.startRetryMs << " ms";
        }
        deps_.sink->postWindowMessage(base::UM_SIGNALLING_STATUS, kBrokerUnreachable, 0);
      }
    }
    if (threads.waitFor(std::chrono::milliseconds(deps_.startRetryMs))) return;
  }
}

void ConnectionLoop::logOnAgain() {
  if (!deps_.signalling) return;
  deps_.threads->start([this] {
    cloud::Device copy = device();
    if (!deps_.registerDevice(copy)) return;
    const std::string code = copy.connectionCode;
    deps_.sink->postWindowObject(base::UM_DEVICE_REGISTERED, 0,
                                 base::messageObject(std::make_unique<cloud::Device>(std::move(copy))));
    if (loggedOn() || deps_.threads->stopping()) return;
    // The running broker connection takes the new parameters on its own next
    // attempt; this thread never connects.
    if (deps_.signalling->getMQTTConnectInfo(code)) deps_.sink->postWindowMessage(base::UM_LOGON_RESULT, 0, 0);
  });
}

void ConnectionLoop::registerInBackground() {
  deps_.threads->start([this, copy = device()]() mutable { deps_.registerDevice(copy); });
}

void ConnectionLoop::apply(SignallingStatus status) {
  switch (status) {
    case kConnectSuccessful: {
      brokerUp_ = true;
      if (logonPending_) {
        // The logon came first; only now does signalling really work.
        logonPending_ = false;
        look_ = Look::kSecure;
        deps_.view->showLoggedOn();
        return;
      }
      if (loggedOn()) return;  // a connection that comes up while logged on changes nothing
      look_ = Look::kReconnecting;
      deps_.view->showReconnecting();
      logOnAgain();
      break;
    }
    case kConnectFailed: {
      brokerUp_ = false;
      logonPending_ = false;
      look_ = Look::kOffline;
      deps_.view->showOffline();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        loggedOn_ = false;
      }
      deps_.view->armReconnect();
      break;
    }
    case kLogonSuccess: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        loggedOn_ = true;
      }
      // New broker parameters are no connection: the status line says
      // "secure" only once the broker has accepted this PC.
      if (!brokerUp_) {
        logonPending_ = true;
        return;
      }
      look_ = Look::kSecure;
      deps_.view->showLoggedOn();
      break;
    }
    case kBrokerUnreachable: {
      // The start-up loop tries again by itself; no logon attempt here.
      brokerUp_ = false;
      look_ = Look::kOffline;
      deps_.view->showOffline();
      break;
    }
  }
}

void ConnectionLoop::deviceRegistered(cloud::Device device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_ = std::move(device);
  }
  registerInBackground();
}

void ConnectionLoop::setClientId(const std::string& clientId) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_.mqttClientId = clientId;
  }
  registerInBackground();
}

void ConnectionLoop::setVersionWithdrawn(bool withdrawn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device_.isClientVersionStopUse = withdrawn;
  }
  registerInBackground();
}

bool ConnectionLoop::loggedOn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return loggedOn_;
}

cloud::Device ConnectionLoop::device() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_;
}

}  // namespace app
