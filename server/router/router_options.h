// What the operator sets for a router (router_config.h reads it).
//
// A plain value; any thread.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace server {

struct RouterOptions {
  // Peers ask for connections here.
  asio::ip::tcp::endpoint peer_listen{asio::ip::make_address("127.0.0.1"), 0};
  // Relays register their key pools here.
  asio::ip::tcp::endpoint relay_listen{asio::ip::make_address("127.0.0.1"), 0};
  // The relays the operator configured: name -> shared secret. No other relay
  // can register or drain a pool.
  std::map<std::string, std::string> relay_secrets;

  // Connection requests per source address: |requests_per_second| on average,
  // |request_burst| at once.
  double requests_per_second = 1;
  double request_burst = 5;

  std::chrono::milliseconds peer_idle_timeout{10000};
  std::chrono::milliseconds relay_auth_timeout{5000};
  std::size_t max_keys_per_relay = 4096;
  std::size_t connections_per_source = 32;
};

}  // namespace server
