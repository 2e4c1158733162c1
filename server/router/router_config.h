// The router's configuration: a JSON file (--config) and command-line flags
// that override its addresses. Relay secrets are read only from the file.
//
//   {
//     "peerListen": "127.0.0.1:7310",     peers ask for connections here
//     "relayListen": "127.0.0.1:7311",    relays register here
//     "relays": [ {"name": "relay-1", "secret": "<hex, at least 16 bytes>"} ],
//     "requestsPerSecond": 1, "requestBurst": 5,    per source address
//     "connectionsPerSource": 32, "maxKeysPerRelay": 4096
//   }
//
// Flags: --config=PATH --peer-listen=ADDR:PORT --relay-listen=ADDR:PORT.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/router/router_options.h"

namespace server {

// nullopt with |*error| set (never quoting a secret) when a value is bad.
std::optional<RouterOptions> loadRouterOptions(const std::vector<std::string>& args, std::string* error);

}  // namespace server
