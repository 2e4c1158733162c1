// The console commands a controller's requests become, as the host service
// receives them, for tests that play the companion's side of the console
// link. The peer is always the same made-up controller, so tests can check
// what the service echoes back and what it must not log.
#pragma once

#include <string>

#include <json/json.h>

namespace test {

inline constexpr char kPeerClientId[] = "peer-client";
inline constexpr char kPeerComputerName[] = "Alice-PC";
inline constexpr char kPeerSourceCode[] = "987654321";
inline constexpr char kPeerRelaySecret[] = "relay-user-secret";
inline constexpr char kPeerSession[] = "s-1";

// {"op": "connectRelay", the peer's name, relay secret, session, code and
// client id, "userV": |password|}: a controller logging on with a password.
Json::Value connectRelayCommand(const std::string& password);

}  // namespace test
