// What the operator sets for a relay (relay_config.h reads it from the
// configuration file and the command line).
//
// A plain value; any thread.
#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace server {

struct RelayOptions {
  // Peers connect here.
  asio::ip::tcp::endpoint listen{asio::ip::make_address("127.0.0.1"), 0};
  // Where peers are told to connect (RelayKeyPool peer_host/peer_port);
  // empty/0: the listening address and port.
  std::string public_host;
  uint16_t public_port = 0;

  // The router's relay port and this relay's name and secret there; no router:
  // the relay serves only keys added through RelayServer::addKeys (tests).
  std::optional<asio::ip::tcp::endpoint> router;
  std::string name;
  std::string secret;
  std::chrono::milliseconds router_retry{2000};

  // The first peer of a pair waits this long for the second.
  std::chrono::milliseconds pair_timeout{30000};
  // A connection's PeerToRelay must be complete this soon after accepting.
  std::chrono::milliseconds first_message_timeout{5000};

  // Bandwidth in bytes a second (both directions of a session together); 0 is
  // unlimited. Defaults: 16 Mbit/s a session, 1 Gbit/s the whole relay.
  double session_bytes_per_second = 16e6 / 8;
  double total_bytes_per_second = 1e9 / 8;
  // How far a session may run ahead of its rate, in bytes.
  double session_burst_bytes = 256 * 1024;
  double total_burst_bytes = 4 * 1024 * 1024;

  std::size_t connections_per_source = 32;
  std::size_t max_connections = 20000;
  // Each direction of a session reads into a buffer this large.
  std::size_t buffer_bytes = 16 * 1024;

  // Keys sent to the router at a time; a refill when fewer fresh ones remain
  // than |pool_low_water|.
  std::size_t pool_size = 64;
  std::size_t pool_low_water = 16;
  // A handed-out key nobody presented ends after this.
  std::chrono::milliseconds handed_out_key_lifetime{120000};
};

}  // namespace server
