/*
 * Builds a connectRelay command from the fixed peer constants, so only the password changes from
 * one call to the next.
 */
#include "tests/support/relay_commands.h"

namespace test {

Json::Value connectRelayCommand(const std::string& password) {
  Json::Value command;
  command["op"] = "connectRelay";
  command["userN"] = kPeerComputerName;
  command["userS"] = kPeerRelaySecret;
  command["userV"] = password;
  command["session"] = kPeerSession;
  command["sourceCode"] = kPeerSourceCode;
  command["clientId"] = kPeerClientId;
  return command;
}

}  // namespace test
