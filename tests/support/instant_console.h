// A host service whose relay is always ready, as the signalling handlers see
// it: every console command is answered at once, the way the real console
// link would answer it, by handing the answer to the console message handler.
// Records what was sent (a command that is not JSON is recorded as a null
// value and gets no answer).
//
// Called on the signalling handler's thread; the test reads what it received
// on its own, so the record is locked.
#pragma once

#include <json/json.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/host_link/console_sender.h"
#include "app/signalling/console_message_handler.h"

namespace test {

class InstantConsole : public app::ConsoleSender {
 public:
  // |handler| is borrowed. |remoteToken| is what the service's loginRelay
  // answers carry.
  explicit InstantConsole(app::ConsoleMessageHandler* handler, std::string remoteToken = "remote-from-service");

  void sendCommand(app::ConsoleCommand command) override;

  std::vector<Json::Value> received();

 private:
  app::ConsoleMessageHandler* handler_;
  const std::string remoteToken_;
  std::mutex mutex_;
  std::vector<Json::Value> received_;
};

}  // namespace test
