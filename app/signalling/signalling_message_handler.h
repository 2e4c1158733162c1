// The signalling message handler: turns a controlling device's relay
// requests, as they arrive over MQTT inside the signalling envelope, into
// commands for the host service's console link.
//
//   msgId 100 (start relay service)    -> "loginRelay"
//   msgId 200 (relay user name/password) -> "connectRelay", or, without a
//                                          console link, the direct reply 201
//                                          "服务未启动"
//   msgId 300 (reconnect relay)        -> "reconnectRelay"
//
// The host service's answers come back through ConsoleMessageHandler, which
// sends the replies 101, 201 and 301.
//
// Thread: the signalling worker thread, inside the MQTT network loop (it is
// CMqtt's message callback); one message at a time, no state between them.
// Owned by the main window; the sender and publisher are borrowed and must
// outlive it. Input is untrusted: anything malformed is dropped with a log
// line, and secrets in logged texts are masked (log_redaction.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/host_link/console_sender.h"
#include "app/signalling/mqtt_publisher.h"

namespace app {

class SignallingMessageHandler {
 public:
  struct Dependencies {
    ConsoleSender* console = nullptr;    // null: the console link was not created
    MqttPublisher* publisher = nullptr;  // for the direct 201 reply
    // The stored connection code ([SecureSet] Code).
    std::function<std::string()> storedConnectionCode;
    // Seconds since 1970; the system clock when empty.
    std::function<int64_t()> now;
  };

  explicit SignallingMessageHandler(Dependencies dependencies);

  // Handles one message text as CMqtt delivers it.
  void handle(const std::string& text);

  // Lets the main window attach the console link once it exists (on the same
  // thread that calls handle, or before the MQTT loop starts).
  void setConsole(ConsoleSender* console) { deps_.console = console; }

 private:
  Dependencies deps_;
};

}  // namespace app
