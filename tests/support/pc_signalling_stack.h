// The PC side of signalling as the program wires it, without the window: a
// callback worker thread, CMqtt over borrowed settings and a broker port, and
// optionally the signalling and console message handlers with an
// InstantConsole standing in for the host service (or no console at all, as
// before the host service is up). Without handlers the stack records every
// peer message itself, for tests of the client alone. Status texts
// ("Connect successful!" ...) are always recorded.
//
// Owned by the test (or benchmark) thread, which calls everything here; the
// client's callbacks run on the signalling thread the stack starts, so the
// records are locked. Destruction stops the signalling loop, then the
// callback thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/signalling/console_message_handler.h"
#include "app/signalling/mqtt.h"
#include "app/signalling/signalling_message_handler.h"
#include "base/threading/thread.h"
#include "tests/support/instant_console.h"

namespace settings {
class Settings;
}

namespace test {

// Texts handed over on another thread, read by the test.
class TextLog {
 public:
  void add(std::string text);
  std::vector<std::string> all() const;
  size_t count(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class PcSignallingStack {
 public:
  enum class Handlers {
    kNone,            // peer messages are recorded (messages())
    kWithoutConsole,  // the signalling handler answers alone: no host service
    kWithConsole,     // the signalling handler and an InstantConsole
  };

  // |settings| is borrowed and must outlive the stack. |remoteToken| is what
  // the InstantConsole's loginRelay answers carry.
  PcSignallingStack(settings::Settings* settings, int brokerPort, Handlers handlers,
                    std::string remoteToken = "remote-from-service");
  ~PcSignallingStack();
  PcSignallingStack(const PcSignallingStack&) = delete;
  PcSignallingStack& operator=(const PcSignallingStack&) = delete;

  app::CMqtt& mqtt() { return *mqtt_; }
  std::shared_ptr<base::TaskRunner> callbackRunner() { return callbackThread_.taskRunner(); }
  // Null unless the stack was made kWithConsole.
  InstantConsole* console() { return console_.get(); }

  // Fetches the broker parameters for |code| from the cloud and starts the
  // network loop on the signalling thread; false when the fetch failed (then
  // nothing was started).
  bool start(const std::string& code);
  // start(), then waits for the first "Connect successful!".
  bool startAndWaitConnected(const std::string& code);
  // Ends the network loop and joins the signalling thread (idempotent).
  void stop();
  // What run() returned, once the signalling thread has been joined.
  bool runResult() const { return runResult_.load(); }

  const TextLog& statuses() const { return statuses_; }
  const TextLog& messages() const { return messages_; }

 private:
  settings::Settings* const settings_;
  base::Thread callbackThread_;
  std::unique_ptr<app::CMqtt> mqtt_;
  std::unique_ptr<app::ConsoleMessageHandler> consoleHandler_;
  std::unique_ptr<InstantConsole> console_;
  std::unique_ptr<app::SignallingMessageHandler> signallingHandler_;
  TextLog statuses_;
  TextLog messages_;
  std::thread signalling_;
  std::atomic<bool> runResult_{false};
};

}  // namespace test
