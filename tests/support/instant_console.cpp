/*
 * Acts as a console sender whose answers come back at once. Each command's parsed JSON is recorded
 * under a mutex. A JSON object command is answered on the calling thread by passing the handler a
 * success reply that echoes the command's own fields.
 */
#include "tests/support/instant_console.h"

#include "base/json.h"

namespace test {

InstantConsole::InstantConsole(app::ConsoleMessageHandler* handler, std::string remoteToken)
    : handler_(handler), remoteToken_(std::move(remoteToken)) {}

void InstantConsole::sendCommand(app::ConsoleCommand command) {
  Json::Value sent;
  const bool parsed = static_cast<bool>(base::parseJson(command.commandsJson, &sent));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recording happens before the checks below, so unanswered commands still show up in
    // received().
    received_.push_back(parsed ? sent : Json::Value());
  }
  // Valid JSON that is not an object, such as an array, is recorded as itself but gets no answer.
  if (!parsed || !sent.isObject()) return;
  Json::Value answer;
  answer["op"] = sent["op"];
  answer["clientId"] = sent["clientId"];
  answer["session"] = sent["session"];
  answer["err"] = 0;
  answer["errCode"] = 0;
  answer["errMsg"] = "";
  answer["relayIp"] = sent["relayIp"];
  answer["relayPort"] = sent["relayPort"];
  answer["remoteToken"] = remoteToken_;
  answer["remotePort"] = 5500;
  // The lock was already released, so a handler that sends another command from inside handle()
  // can record it without deadlock.
  handler_->handle(base::writeStyledJson(answer));
}

std::vector<Json::Value> InstantConsole::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace test
