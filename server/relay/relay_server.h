// zr-relay's server: accepts peers, reads each one's PeerToRelay (size-capped,
// within RelayOptions::first_message_timeout), opens its sealed pair secret
// (peer/relay_seal.h) and pairs the two peers presenting the same single-use
// key and secret; then forwards bytes both ways without looking at them,
// metered by a token bucket per session and one for the whole relay. Each
// direction reads only after its last write finished, so a slow reader holds
// at most one buffer per direction. Unpaired peers wait at most
// RelayOptions::pair_timeout; connections are capped per source address and
// in total. Keys come from KeyPool and reach the router through RouterLink.
// Every refusal is one log line naming the source address, never a key.
//
// Thread: one io_context thread runs everything; stats() may be read from
// any thread. Owner: main() or a test; stop() (on the io thread) or
// destruction after the io_context stopped ends every connection.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "proto/router_common.pb.h"
#include "server/relay/relay_options.h"

namespace server {

// Counters since start; each an atomic so tests and logs read them anywhere.
struct RelayStats {
  std::atomic<uint64_t> accepted{0};
  std::atomic<uint64_t> paired{0};
  std::atomic<uint64_t> refused_unknown_key{0};
  std::atomic<uint64_t> refused_used_key{0};
  std::atomic<uint64_t> refused_bad_message{0};  // too large, malformed, does not open, wrong secret
  std::atomic<uint64_t> refused_source_cap{0};
  std::atomic<uint64_t> refused_total_cap{0};
  std::atomic<uint64_t> first_message_timeouts{0};
  std::atomic<uint64_t> pair_timeouts{0};
  std::atomic<uint64_t> left_before_pairing{0};
  std::atomic<uint64_t> sessions_ended{0};
  std::atomic<uint64_t> throttled{0};  // forwards held back by a bandwidth cap
  std::atomic<uint64_t> bytes_forwarded{0};
  std::atomic<uint64_t> open_connections{0};
  std::atomic<uint64_t> active_sessions{0};
  std::atomic<uint64_t> router_links{0};  // authenticated links to the router so far
};

class RelayServer {
 public:
  RelayServer(asio::io_context& io, RelayOptions options);
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  // Binds and starts accepting (and connecting to the router when one is
  // configured). Call on the io thread or before it runs.
  std::error_code start();
  void stop();

  // The port peers connect to (after start()).
  uint16_t port() const;
  // Adds |count| fresh keys that no router knows of; for tests and
  // benchmarks that pair peers without a router. Call on the io thread or
  // before it runs.
  std::vector<proto::RelayKey> addKeys(std::size_t count);

  const RelayStats& stats() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace server
