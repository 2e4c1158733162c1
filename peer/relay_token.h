// The relay credentials in signalling: the controller gets RelayCredentials
// from the router and hands the host its copy inside signalling message 100
// as "relayIp", "relayPort" (a decimal string) and "relayToken" (the
// serialised RelayCredentials in standard base64). The console passes these
// strings through unchanged to the host service's "loginRelay" command, which
// reads them back with readRelaySignal.
//
// Stateless; any thread.
#pragma once

#include <json/json.h>

#include <optional>
#include <string>
#include <string_view>

#include "proto/router_common.pb.h"

namespace peer {

// The longest token text read; real tokens are about 150 characters.
inline constexpr std::size_t kRelayTokenMaxChars = 2048;

std::string encodeRelayToken(const proto::RelayCredentials& credentials);
// nullopt for text that is too long, not base64 or not RelayCredentials.
std::optional<proto::RelayCredentials> decodeRelayToken(std::string_view token);

// Sets "relayIp", "relayPort" and "relayToken" of |message|.
void writeRelaySignal(const proto::RelayCredentials& credentials, Json::Value* message);
// The credentials a message (signalling 100 or the "loginRelay" command)
// carries; "relayIp" and "relayPort" name the relay to join and take the place
// of the token's own host and port. nullopt when a member is missing or bad.
std::optional<proto::RelayCredentials> readRelaySignal(const Json::Value& message);

}  // namespace peer
