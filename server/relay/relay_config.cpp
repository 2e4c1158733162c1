/*
 * Builds RelayOptions from command-line flags and the JSON file. Flags are collected first, the
 * file named by --config is read, and each value no flag set is taken from the file. Addresses,
 * router credentials, timeouts, rates and counts are then checked or defaulted. Any bad value
 * stops the load with nullopt and a message.
 */
#include "server/relay/relay_config.h"

#include "base/json.h"
#include "server/common/config_file.h"
#include "server/common/relay_auth.h"

namespace server {

namespace {

// Matches only "--NAME=" at the start of |arg|, so "--name" without "=" counts as unknown. A flag
// given twice keeps its last value.
bool flagValue(const std::string& arg, const std::string& name, std::string* value) {
  const std::string prefix = "--" + name + "=";
  if (arg.rfind(prefix, 0) != 0) return false;
  *value = arg.substr(prefix.size());
  return true;
}

}  // namespace

std::optional<RelayOptions> loadRelayOptions(const std::vector<std::string>& args, std::string* error) {
  RelayOptions options;
  std::string config, listen, router, name, public_host, public_port;
  for (const auto& arg : args) {
    if (flagValue(arg, "config", &config) || flagValue(arg, "listen", &listen) || flagValue(arg, "router", &router) ||
        flagValue(arg, "name", &name) || flagValue(arg, "public-host", &public_host) ||
        flagValue(arg, "public-port", &public_port)) {
      continue;
    }
    *error = "unknown argument " + arg;
    return std::nullopt;
  }
  // With no --config this is an empty object, so every value below comes from a flag or its
  // default.
  const std::optional<Json::Value> read = readNamedConfig(config, error);
  if (!read) return std::nullopt;
  const Json::Value& file = *read;
  // Flags win over the file; the file is consulted only for what no flag set.
  if (listen.empty()) listen = base::jsonString(file, "listen", "127.0.0.1:0");
  if (router.empty()) router = base::jsonString(file, "router");
  if (name.empty()) name = base::jsonString(file, "name");
  if (public_host.empty()) public_host = base::jsonString(file, "publicHost");
  if (public_port.empty()) public_port = base::jsonString(file, "publicPort", "0");

  auto listen_endpoint = parseEndpoint(listen);
  if (!listen_endpoint) {
    *error = "bad listen address " + listen;
    return std::nullopt;
  }
  options.listen = *listen_endpoint;
  options.public_host = public_host;
  // 0, the default, means peers are told the listening port.
  const int port = std::atoi(public_port.c_str());
  if (port < 0 || port > 65535) {
    *error = "bad public port";
    return std::nullopt;
  }
  options.public_port = static_cast<uint16_t>(port);
  // Name and secret are demanded only when there is a router; without one they stay empty. The
  // secret comes from the file alone and must decode from hexadecimal to at least 16 bytes.
  if (!router.empty()) {
    auto router_endpoint = parseEndpoint(router);
    if (!router_endpoint) {
      *error = "bad router address " + router;
      return std::nullopt;
    }
    options.router = *router_endpoint;
    auto secret = decodeHex(base::jsonString(file, "secret"));
    if (name.empty() || name.size() > kRelayNameMaxBytes) {
      *error = "a relay with a router needs a name of 1 to 64 bytes";
      return std::nullopt;
    }
    if (!secret || secret->size() < kRelaySecretMinBytes) {
      *error = "a relay with a router needs \"secret\": at least 16 bytes in hexadecimal";
      return std::nullopt;
    }
    options.name = name;
    options.secret = *secret;
  }
  // File values are whole seconds, and zero, negative or absent keeps |fallback|. With no
  // pairTimeoutSeconds, for example, the default 30000 / 1000 = 30 comes back as 30000 ms.
  const auto seconds = [&](const char* key, std::chrono::milliseconds fallback) {
    const int64_t value = base::jsonInt64(file, key, fallback.count() / 1000);
    return value > 0 ? std::chrono::milliseconds(value * 1000) : fallback;
  };
  options.pair_timeout = seconds("pairTimeoutSeconds", options.pair_timeout);
  options.first_message_timeout = seconds("firstMessageSeconds", options.first_message_timeout);
  // Converts megabits to bytes a second: 8 gives 1e6. The default session rate of 2e6 bytes reads
  // back as 16. Zero is accepted and means unlimited; only a negative value falls back.
  const auto mbit = [&](const char* key, double fallback_bytes) {
    const int64_t value = base::jsonInt64(file, key, static_cast<int64_t>(fallback_bytes * 8 / 1e6));
    return value >= 0 ? static_cast<double>(value) * 1e6 / 8 : fallback_bytes;
  };
  options.session_bytes_per_second = mbit("sessionMbitPerSecond", options.session_bytes_per_second);
  options.total_bytes_per_second = mbit("totalMbitPerSecond", options.total_bytes_per_second);
  // Counts must be positive; anything else keeps the default.
  const auto count = [&](const char* key, std::size_t fallback) {
    const int64_t value = base::jsonInt64(file, key, static_cast<int64_t>(fallback));
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
  };
  options.connections_per_source = count("connectionsPerSource", options.connections_per_source);
  options.max_connections = count("maxConnections", options.max_connections);
  options.pool_size = count("poolSize", options.pool_size);
  // The low-water mark is a quarter of the pool, at least one: 64 gives 16, and 3 gives 1.
  options.pool_low_water = std::max<std::size_t>(1, options.pool_size / 4);
  return options;
}

}  // namespace server
