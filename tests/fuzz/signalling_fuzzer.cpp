// libFuzzer target: arbitrary bytes through the two paths outside input takes
// into the signalling code, each as the program receives it:
//  - an MQTT payload on this PC's p2p topic, through CMqtt's message handling
//    (size cap, secret masking for the log) into the signalling handler;
//    also as the inner "message" of a well-formed envelope, so the inner
//    parse is reached without the fuzzer having to find the envelope first;
//  - a frame on the console link, through the console client (ServiceToUi
//    parse) into the console handler; also as the commands_json of a
//    well-formed ServiceToUi.
// Whatever the handlers send on must itself be readable: a command for the
// service and a reply for the controller are JSON objects, a reply carries
// its msgId.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/host_link/console_sender.h"
#include "app/host_link/ipc_client.h"
#include "app/signalling/console_message_handler.h"
#include "app/signalling/mqtt.h"
#include "app/signalling/signalling_message_handler.h"
#include "base/json.h"
#include "base/logging.h"
#include "proto/host_internal.pb.h"
#include "settings/settings.h"
#include "tests/support/inline_task_runner.h"

namespace {

void requireJsonObject(const std::string& text) {
  Json::Value value;
  if (!base::parseJson(text, &value) || !value.isObject()) __builtin_trap();
}

class CheckingConsole : public app::ConsoleSender {
 public:
  void sendCommand(app::ConsoleCommand command) override { requireJsonObject(command.commandsJson); }
};

class CheckingPublisher : public app::MqttPublisher {
 public:
  void publish(std::string, std::string message) override {
    Json::Value reply;
    if (!base::parseJson(message, &reply) || !reply.isObject() || !reply["msgId"].isInt()) __builtin_trap();
  }
};

struct Paths {
  Paths()
      : settings(std::filesystem::path()),  // no folder: nothing here reads or writes settings
        mqtt(&settings, std::make_shared<test::InlineTaskRunner>()),
        signalling({&console, &publisher, [] { return std::string("123456789"); }, [] { return int64_t{1}; }}),
        consoleHandler({&publisher, [] { return int64_t{1}; }}),
        client(u"ipc_console", 1, nullptr) {
    mqtt.setMessageCallback([this](std::string text) { signalling.handle(text); });
    client.setMessageCallback(
        [this](proto::internal::ServiceToUi message) { consoleHandler.handleServiceMessage(message); });
  }

  settings::Settings settings;
  CheckingConsole console;
  CheckingPublisher publisher;
  app::CMqtt mqtt;
  app::SignallingMessageHandler signalling;
  app::ConsoleMessageHandler consoleHandler;
  app::CModelIpcClient client;
};

void deliverFrame(app::CModelIpcClient& client, const std::string& bytes) {
  client.onIpcMessageReceived(base::ByteBuffer(bytes.begin(), bytes.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Paths* paths = [] {
    base::initLogging({base::LOG_NONE, {}});
    return new Paths();
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);

  paths->mqtt.deliverForTesting("Topic_remote/p2p/pc-1", input);
  Json::Value envelope;
  envelope["clientId"] = "peer-1";
  envelope["sourceCode"] = "987654321";
  envelope["message"] = input;
  paths->mqtt.deliverForTesting("Topic_remote/p2p/pc-1", base::writeCompactJson(envelope));

  deliverFrame(paths->client, input);
  proto::internal::ServiceToUi message;
  message.mutable_common_commands()->set_commands_json(input);
  deliverFrame(paths->client, message.SerializeAsString());
  return 0;
}
