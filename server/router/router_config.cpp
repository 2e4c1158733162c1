#include "server/router/router_config.h"

#include "base/json.h"
#include "server/common/config_file.h"
#include "server/common/relay_auth.h"

namespace server {

namespace {

bool flagValue(const std::string& arg, const std::string& name, std::string* value) {
  const std::string prefix = "--" + name + "=";
  // rfind with position 0 is a prefix test, so "--config" without "=" does not match and is
  // reported as an unknown argument. A repeated flag keeps its last value.
  if (arg.rfind(prefix, 0) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

}  // namespace

std::optional<RouterOptions> loadRouterOptions(const std::vector<std::string>& args, std::string* error) {
  RouterOptions options;
  std::string config, peer_listen, relay_listen;
  for (const auto& arg : args) {
    if (flagValue(arg, "config", &config) || flagValue(arg, "peer-listen", &peer_listen) ||
        flagValue(arg, "relay-listen", &relay_listen)) {
      continue;
    }
    *error = "unknown argument " + arg;
    return std::nullopt;
  }
  const std::optional<Json::Value> read = readNamedConfig(config, error);
  if (!read) return std::nullopt;
  const Json::Value& file = *read;
  if (peer_listen.empty()) peer_listen = base::jsonString(file, "peerListen", "127.0.0.1:0");
  if (relay_listen.empty()) relay_listen = base::jsonString(file, "relayListen", "127.0.0.1:0");
  auto peer_endpoint = parseEndpoint(peer_listen);
  auto relay_endpoint = parseEndpoint(relay_listen);
  if (!peer_endpoint || !relay_endpoint) {
    *error = "bad listen address";
    return std::nullopt;
  }
  options.peer_listen = *peer_endpoint;
  options.relay_listen = *relay_endpoint;

  if (const Json::Value* relays = base::jsonMember(file, "relays")) {
    if (!relays->isArray()) {
      *error = "\"relays\" is not a list";
      return std::nullopt;
    }
    for (const auto& relay : *relays) {
      const std::string name = base::jsonString(relay, "name");
      auto secret = decodeHex(base::jsonString(relay, "secret"));
      if (name.empty() || name.size() > kRelayNameMaxBytes) {
        *error = "a relay needs a name of 1 to 64 bytes";
        return std::nullopt;
      }
      if (!secret || secret->size() < kRelaySecretMinBytes) {
        *error = "relay \"" + name + "\" needs \"secret\": at least 16 bytes in hexadecimal";
        return std::nullopt;
      }
      // A relay name listed twice keeps the secret from its last entry.
      options.relay_secrets[name] = *secret;
    }
  }
  const auto positive = [&](const char* key, double fallback) {
    const Json::Value* value = base::jsonMember(file, key);
    // A key that is absent, non-numeric, zero or negative keeps the fallback.
    return value && value->isNumeric() && value->asDouble() > 0 ? value->asDouble() : fallback;
  };
  options.requests_per_second = positive("requestsPerSecond", options.requests_per_second);
  options.request_burst = positive("requestBurst", options.request_burst);
  options.connections_per_source =
      static_cast<std::size_t>(positive("connectionsPerSource", static_cast<double>(options.connections_per_source)));
  options.max_keys_per_relay =
      static_cast<std::size_t>(positive("maxKeysPerRelay", static_cast<double>(options.max_keys_per_relay)));
  return options;
}

}  // namespace server
