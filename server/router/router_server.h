// zr-router's server. Two listeners:
//  - relays: a relay authenticates (server/common/relay_auth.h) with the
//    secret configured for its name, then sends RelayToRouter/RelayKeyPool
//    messages; the router keeps each relay's keys while its link lasts and
//    tells it about every key handed out (RouterToRelay/RelayKeyUsed). A link
//    that drops takes its pool with it; a relay that registers again under the
//    same name replaces its old link.
//  - peers: each PeerToRouter/ConnectionRequest is answered with a
//    RouterToPeer/ConnectionOffer: SUCCESS with RelayCredentials (the next
//    relay in turn that has keys, one of its keys, and a fresh random pair
//    secret), ACCESS_DENIED when the source address is over its request rate,
//    KEY_POOL_EMPTY when no relay has a key. Both peers present these
//    credentials to the relay.
// Every refusal is one log line with the source address (never a key or
// secret).
//
// Thread: one io_context thread runs everything; stats() may be read from
// any thread, poolSizes() only on the io thread. Owner: main() or a test.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "server/router/router_options.h"

namespace server {

struct RouterStats {
  std::atomic<uint64_t> offers{0};
  std::atomic<uint64_t> refused_rate_limited{0};
  std::atomic<uint64_t> refused_pool_empty{0};
  std::atomic<uint64_t> refused_bad_request{0};
  std::atomic<uint64_t> refused_source_cap{0};
  std::atomic<uint64_t> relays_registered{0};
  std::atomic<uint64_t> relays_refused{0};
  std::atomic<uint64_t> relays_dropped{0};
  std::atomic<uint64_t> keys_available{0};
};

class RouterServer {
 public:
  RouterServer(asio::io_context& io, RouterOptions options);
  ~RouterServer();
  RouterServer(const RouterServer&) = delete;
  RouterServer& operator=(const RouterServer&) = delete;

  // Binds both listeners. Call on the io thread or before it runs.
  std::error_code start();
  void stop();

  uint16_t peerPort() const;
  uint16_t relayPort() const;
  const RouterStats& stats() const;
  // Keys on hand per registered relay name. io thread only.
  std::map<std::string, std::size_t> poolSizes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace server
