/*
 * Turns a controller command relayed by the service into a JSON answer that is published back to
 * that controller. A service message with common commands passes its JSON text to handle. handle
 * logs it with secrets redacted, parses it and picks the command name. For the three relay
 * commands it builds a reply, stamps it with the time and publishes it to the command's clientId.
 * The clock and the publisher come from the dependencies, and a missing clock falls back to the
 * system clock.
 */
#include "app/signalling/console_message_handler.h"

#include <chrono>

#include "app/signalling/log_redaction.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"
#include "proto/host_internal.pb.h"

namespace app {

namespace {

int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The answer's error value |key|; kUnreadableAnswerError (with a log line)
// when it is missing or not an integer.
int32_t answerError(const Json::Value& command, const char* key) {
  int32_t error = 0;
  // A missing or non-integer error still yields a reply, carrying kUnreadableAnswerError, so the
  // controller never reads a missing error as 0.
  if (base::readJsonInt(command, key, &error)) return error;
  LOG(WARNING) << "console answer without an integer \"" << key << "\"; the controller is told "
               << ConsoleMessageHandler::kUnreadableAnswerError;
  return ConsoleMessageHandler::kUnreadableAnswerError;
}

}  // namespace

ConsoleMessageHandler::ConsoleMessageHandler(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.now) deps_.now = systemNow;
}

void ConsoleMessageHandler::handleServiceMessage(const proto::internal::ServiceToUi& message) {
  if (!message.has_common_commands()) return;
  handle(message.common_commands().commands_json());
}

void ConsoleMessageHandler::handle(const std::optional<std::string>& commandsJson) {
  if (!commandsJson) return;
  // Relayed from a controller: kept on its one line.
  LOG(INFO) << "ipc msg " << base::printableForLog(redactSecrets(*commandsJson), base::kLogWholeText);

  Json::Value command;
  // A command that cannot be parsed is dropped with no reply.
  if (base::JsonReadResult read = base::parseJson(*commandsJson, &command); !read) {
    LOG(WARNING) << "console message dropped: " << read.describe();
    return;
  }
  std::string name = base::jsonString(command, "op");
  // When a msgType member exists, its value names the command instead of op.
  if (base::jsonMember(command, "msgType")) name = base::jsonString(command, "msgType");

  Json::Value reply;
  if (name == "loginRelay") {
    reply["msgId"] = 101;
    reply["remoteToken"] = base::jsonString(command, "remoteToken");
    reply["remotePort"] = base::jsonInt(command, "remotePort");
    // loginRelay reads its error from err and connectRelay below reads it from errCode; both
    // become err in the reply.
    reply["err"] = answerError(command, "err");
    reply["errMsg"] = base::jsonString(command, "errMsg");
    reply["session"] = base::jsonString(command, "session");
    reply["relayIp"] = base::jsonString(command, "relayIp");
    reply["relayPort"] = base::jsonString(command, "relayPort");
  } else if (name == "connectRelay") {
    reply["msgId"] = 201;
    reply["session"] = base::jsonString(command, "session");
    reply["err"] = answerError(command, "errCode");
    reply["errMsg"] = base::jsonString(command, "errMsg");
  } else if (name == "reconnectRelay") {
    reply["msgId"] = 301;
    reply["session"] = base::jsonString(command, "session");
    // reconnectRelay always answers with success.
    reply["err"] = 0;
    reply["errMsg"] = "";
  } else {
    if (name == "updateApp") LOG(INFO) << "updateApp";
    // "FileTransferInfo" and unknown commands have no visible effect.
    return;
  }
  reply["time"] = Json::Int64(deps_.now());
  // Without a publisher, the reply is built but never sent.
  if (deps_.publisher) deps_.publisher->publish(base::jsonString(command, "clientId"), base::writeStyledJson(reply));
}

}  // namespace app
