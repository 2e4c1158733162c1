// ConnectionLoop: registration, logon and the signalling state. It runs the
// start-up loop (registration and broker parameters every few seconds until
// both succeed, then the MQTT network loop, and again whenever that loop is
// not running), single logon attempts and background registrations, keeps
// the device record, and turns the signalling client's status into what the
// status line shows. The line says "secure" only while the broker has
// accepted this PC: a logon (new broker parameters) that comes first waits
// for it.
//
// Threads: created, driven and destroyed on the UI thread (start, logOnAgain,
// apply and the device updates come from the window's message handlers).
// Its bodies run on the window's worker threads (Dependencies::threads) and
// report back only through Dependencies::sink; they read the device record
// and the logon flag, which mutex_ guards; loggedOn() and device() may be
// called from any thread. Owner: CMainFrame, as a member; the worker threads
// it borrows are joined before it goes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/main_window/worker_threads.h"
#include "base/window_message_sink.h"
#include "cloud/device.h"

namespace app {

class SignallingClient;

class ConnectionLoop {
 public:
  // The signalling client's three status texts the window acts on, and the
  // start-up loop's own report that its network loop is not running (the
  // broker could not be reached, or the loop ended for good). The number
  // travels as UM_SIGNALLING_STATUS's wParam.
  enum SignallingStatus { kConnectSuccessful = 0, kConnectFailed = 1, kLogonSuccess = 2, kBrokerUnreachable = 3 };
  // What the status line shows for the connection (being controlled aside).
  enum class Look { kStarting, kReconnecting, kSecure, kOffline, kRestricted };

  // The window's side of each change (UI thread).
  class View {
   public:
    virtual ~View() = default;
    // Connected again, not logged on: "connecting", code and password hidden,
    // no reconnect timer (a logon attempt runs).
    virtual void showReconnecting() = 0;
    // Logged on with the broker up: code, password, the secure line; the host
    // service hears it.
    virtual void showLoggedOn() = 0;
    virtual void showOffline() = 0;
    // One logonAgain() after a while.
    virtual void armReconnect() = 0;
  };

  struct Dependencies {
    SignallingClient* signalling = nullptr;              // borrowed; null: nothing connects
    std::function<bool(cloud::Device&)> registerDevice;  // any thread; fills the code
    WorkerThreads* threads = nullptr;                    // borrowed
    // Borrowed: UM_DEVICE_REGISTERED (a cloud::Device), UM_LOGON_RESULT and
    // UM_SIGNALLING_STATUS reach the UI thread through it.
    base::WindowMessageSink* sink = nullptr;
    View* view = nullptr;  // borrowed
    int startRetryMs = 5000;
  };

  explicit ConnectionLoop(Dependencies dependencies);

  // The start-up loop on a worker thread.
  void start();
  // One logon attempt on a worker thread: registers, and asks for broker
  // parameters unless logged on; it never connects.
  void logOnAgain();
  // The state machine of the status line.
  void apply(SignallingStatus status);
  // The service refuses this PC for now.
  void setRestricted() { look_ = Look::kRestricted; }

  // The device record changes; each change is registered again in the
  // background.
  void deviceRegistered(cloud::Device device);
  void setClientId(const std::string& clientId);
  void setVersionWithdrawn(bool withdrawn);

  Look look() const { return look_; }
  bool brokerUp() const { return brokerUp_; }
  // Any thread.
  bool loggedOn() const;
  cloud::Device device() const;

 private:
  void run();
  void registerInBackground();

  Dependencies deps_;
  // Guards loggedOn_ (the logon threads read it) and device_ (the
  // registration threads copy it while the UI thread stores new records).
  mutable std::mutex mutex_;
  bool loggedOn_ = true;
  cloud::Device device_;
  // UI thread: the broker accepted us (CONNACK success) and has not dropped
  // us since; a logon that came before that waits for it; what the status
  // line shows.
  bool brokerUp_ = false;
  bool logonPending_ = false;
  Look look_ = Look::kStarting;
};

}  // namespace app
