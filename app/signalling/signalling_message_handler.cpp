/*
 * Turns a peer's signalling envelope into a command for the console service. The envelope must be
 * JSON whose "message" member is a string that is itself JSON with an integer "msgId". msgIds 100,
 * 200 and 300 become loginRelay, connectRelay and reconnectRelay commands, each carrying the
 * envelope's sourceCode and clientId so the answer can be routed back; any other msgId is ignored.
 * Only msgId 200 without a console link answers the peer directly, with a 201 error through the
 * publisher.
 */
#include "app/signalling/signalling_message_handler.h"

#include <chrono>
#include <cstdlib>

#include "app/signalling/log_redaction.h"
#include "base/files/string_util.h"
#include "base/json.h"
#include "base/logging.h"

namespace app {

namespace {

// The reply text when the console link is missing: "service not started".
constexpr char kServiceNotStarted[] = "服务未启动";

// Seconds since the epoch; used for the reply's "time" unless another clock is injected.
int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// [SecureSet] Code as a number, the way strtol reads it (0 when empty or not
// a number).
uint32_t numericCode(const std::string& code) { return static_cast<uint32_t>(std::strtol(code.c_str(), nullptr, 10)); }

}  // namespace

SignallingMessageHandler::SignallingMessageHandler(Dependencies dependencies) : deps_(std::move(dependencies)) {
  if (!deps_.now) deps_.now = systemNow;
}

void SignallingMessageHandler::handle(const std::string& text) {
  // Peer text: kept on its one line.
  LOG(INFO) << "mqtt msg " << base::printableForLog(redactSecrets(text), base::kLogWholeText);

  Json::Value envelope;
  // Each failed check logs one warning and drops the message; the peer gets no reply.
  if (base::JsonReadResult read = base::parseJson(text, &envelope); !read) {
    LOG(WARNING) << "signalling message dropped: " << read.describe();
    return;
  }
  const Json::Value* message = base::jsonMember(envelope, "message");
  if (!message) {
    LOG(WARNING) << "signalling message dropped: no \"message\"";
    return;
  }
  if (!message->isString()) {
    LOG(WARNING) << "signalling message dropped: \"message\" is not a text";
    return;
  }
  Json::Value inner;
  // The second parse, of the JSON text carried as a string.
  if (base::JsonReadResult read = base::parseJson(message->asString(), &inner); !read) {
    LOG(WARNING) << "signalling message dropped: inner message is " << read.describe();
    return;
  }
  const Json::Value* msgIdValue = base::jsonMember(inner, "msgId");
  if (!msgIdValue) {
    LOG(WARNING) << "signalling message dropped: no \"msgId\"";
    return;
  }
  // isConvertibleTo rejects integers outside int, such as 3000000000, before asInt could misread
  // them.
  if (!msgIdValue->isIntegral() || !msgIdValue->isConvertibleTo(Json::intValue)) {
    LOG(WARNING) << "signalling message dropped: \"msgId\" is not an integer";
    return;
  }
  const int msgId = msgIdValue->asInt();
  const std::string sourceCode = base::jsonString(envelope, "sourceCode");
  const std::string clientId = base::jsonString(envelope, "clientId");

  switch (msgId) {
    case 100: {
      LOG(INFO) << " CRemoteDevice::ConnectionMsg_StartRelayService";
      Json::Value command;
      command["op"] = "loginRelay";
      command["relayIp"] = base::jsonString(inner, "relayIp");
      command["relayPort"] = base::jsonString(inner, "relayPort");
      command["relayToken"] = base::jsonString(inner, "relayToken");
      command["session"] = base::jsonString(inner, "session");
      command["sourceCode"] = sourceCode;
      command["type"] = base::jsonString(inner, "type");
      command["clientId"] = clientId;
      // Absent members default to networkConnectionType 0 and relayVer 2.
      command["networkConnectionType"] = base::jsonInt(inner, "networkConnectionType", 0);
      command["relayVer"] = base::jsonInt(inner, "relayVer", 2);
      ConsoleCommand out;
      // strtol reads the leading digits: "123abc" gives 123, an empty or missing code gives 0.
      out.connectCode = numericCode(deps_.storedConnectionCode ? deps_.storedConnectionCode() : std::string());
      out.commandsJson = base::writeStyledJson(command);
      // Without a console link nothing is sent and, unlike msgId 200, no error reply goes back.
      if (deps_.console) {
        LOG(INFO) << " CRemoteDevice::ConnectionMsg_StartRelayService  agent_proxy_->UiToServer"
                  << redactSecrets(out.commandsJson);
        deps_.console->sendCommand(std::move(out));
      }
      break;
    }
    case 200: {
      const std::string session = base::jsonString(inner, "session");
      if (deps_.console) {
        // "type" is read by the controller's protocol but not passed on.
        Json::Value command;
        // userN, userS and userV are secret keys, so the log line below masks them.
        command["userN"] = base::jsonString(inner, "userN");
        command["userS"] = base::jsonString(inner, "userS");
        command["userV"] = base::jsonString(inner, "userV");
        command["session"] = session;
        command["sourceCode"] = sourceCode;
        command["clientId"] = clientId;
        command["op"] = "connectRelay";
        ConsoleCommand out;
        out.commandsJson = base::writeStyledJson(command);
        LOG(INFO) << " CRemoteDevice::DeviceInfoMsg_SendUserNameAndPassword  agent_proxy_->UiToServer"
                  << redactSecrets(out.commandsJson);
        deps_.console->sendCommand(std::move(out));
      } else {
        // Answers as msgId 201 with the request's session so the controller can match it, and err
        // 1 marks the relay as refused.
        Json::Value reply;
        reply["msgId"] = 201;
        reply["session"] = session;
        reply["err"] = 1;
        reply["errMsg"] = kServiceNotStarted;
        reply["time"] = Json::Int64(deps_.now());
        std::string replyText = base::writeStyledJson(reply);
        LOG(INFO) << " CRemoteDevice::DeviceInfoMsg_SendUserNameAndPassword  " << kServiceNotStarted
                  << redactSecrets(replyText);
        // Without a publisher the reply is only logged.
        if (deps_.publisher) deps_.publisher->publish(clientId, std::move(replyText));
      }
      break;
    }
    case 300: {
      Json::Value command;
      command["remoteToken"] = base::jsonString(inner, "remoteToken");
      command["localToken"] = base::jsonString(inner, "localToken");
      command["session"] = base::jsonString(inner, "session");
      // A missing "result" reads as true.
      command["result"] = base::jsonBool(inner, "result", true);
      command["sourceCode"] = sourceCode;
      command["clientId"] = clientId;
      command["op"] = "reconnectRelay";
      // Built before the console check and discarded when there is no console link.
      ConsoleCommand out;
      out.commandsJson = base::writeStyledJson(command);
      if (deps_.console) {
        LOG(INFO) << " CRemoteDevice::ReconnectMsg_ReconnectRelay  " << kServiceNotStarted
                  << redactSecrets(out.commandsJson);
        deps_.console->sendCommand(std::move(out));
      }
      break;
    }
    // Every other msgId, including the reply ids 101, 201 and 301, is dropped without a log line.
    default:
      break;
  }
}

}  // namespace app
