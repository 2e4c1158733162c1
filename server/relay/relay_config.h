// The relay's configuration: a JSON file (--config) and command-line flags
// that override its addresses. The secret shared with the router is read
// only from the file (a command line is visible to every user).
//
//   {
//     "listen": "127.0.0.1:7320",        peers connect here
//     "publicHost": "127.0.0.1",          what peers are told (default: the listen address)
//     "publicPort": 7320,                 (default: the listening port)
//     "router": "127.0.0.1:7311",         the router's relay port; absent: no router
//     "name": "relay-1",                  this relay's name in the router's configuration
//     "secret": "<hex, at least 16 bytes>",
//     "pairTimeoutSeconds": 30, "firstMessageSeconds": 5,
//     "sessionMbitPerSecond": 16, "totalMbitPerSecond": 1000,   0: unlimited
//     "connectionsPerSource": 32, "maxConnections": 20000, "poolSize": 64
//   }
//
// Flags: --config=PATH --listen=ADDR:PORT --router=ADDR:PORT --name=NAME
// --public-host=HOST --public-port=PORT.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/relay/relay_options.h"

namespace server {

// nullopt with |*error| set (never quoting the secret) when a value is bad.
std::optional<RelayOptions> loadRelayOptions(const std::vector<std::string>& args, std::string* error);

}  // namespace server
