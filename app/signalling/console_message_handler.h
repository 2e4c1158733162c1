// The console message handler: turns the host service's answers on the
// console link into the signalling replies the controlling device waits for,
// and publishes them over MQTT to the device's client id.
//
//   "loginRelay"     -> msgId 101 with the relay values and "err"/"errMsg"
//   "connectRelay"   -> msgId 201 with "err" = the answer's "errCode"
//   "reconnectRelay" -> msgId 301, always "err" 0
//   "updateApp"      -> logged only
//   "FileTransferInfo" and anything else -> nothing
//
// The command is named by "op", overridden by "msgType" when that is present.
//
// The error the controller sees must come from the service: an answer whose
// "err" (loginRelay) or "errCode" (connectRelay) is missing or not an integer
// gives the controller kUnreadableAnswerError, never 0, so a broken answer is
// never taken for a granted relay.
//
// Thread: the IPC worker thread, where the console client delivers messages;
// one at a time, no state between them, no window touched. Owned by the main
// window; the publisher is borrowed and must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/signalling/mqtt_publisher.h"

namespace proto::internal {
class ServiceToUi;
}

namespace app {

class ConsoleMessageHandler {
 public:
  // "err" of a reply whose answer carried no usable error value.
  static constexpr int32_t kUnreadableAnswerError = -1;

  struct Dependencies {
    MqttPublisher* publisher = nullptr;
    // Seconds since 1970; the system clock when empty.
    std::function<int64_t()> now;
  };

  explicit ConsoleMessageHandler(Dependencies dependencies);

  // Handles the commands_json of a ServiceToUi's CommonCommands; nullopt when
  // the message carried no CommonCommands (then nothing happens).
  void handle(const std::optional<std::string>& commandsJson);
  // The same for a whole message as the console client delivers it.
  void handleServiceMessage(const proto::internal::ServiceToUi& message);

 private:
  Dependencies deps_;
};

}  // namespace app
