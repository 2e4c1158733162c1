// The relay's pool of single-use keys. A key is fresh when made and sent to
// the router, handed out once the router says it gave it to a pair of peers
// (RelayKeyUsed), and gone once a pair used it, its first peer gave up or it
// was handed out too long ago. Peers may present a fresh key too: the
// router's notice can arrive after the peers do.
//
// Thread: the relay's io_context thread. Owner: RelayServer (by value in its
// shared state).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "peer/relay_seal.h"

namespace server {

class KeyPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes |count| fresh keys and returns their public halves.
  std::vector<proto::RelayKey> generate(std::size_t count);
  // The key with |key_id| while it may still be used; null otherwise.
  const peer::RelayPrivateKey* find(uint32_t key_id) const;
  // Whether |key_id| was in the pool once and is gone (for the log line).
  bool wasUsed(uint32_t key_id) const;
  // The key is spent (paired, or its first peer gave up).
  void consume(uint32_t key_id);
  void markHandedOut(uint32_t key_id, Clock::time_point now = Clock::now());
  // The router forgot the fresh keys (its link dropped): nobody can be handed
  // them any more.
  void dropFresh();
  // Ends handed-out keys older than |lifetime|.
  void expire(std::chrono::milliseconds lifetime, Clock::time_point now = Clock::now());

  std::size_t freshCount() const { return fresh_; }
  std::size_t size() const { return keys_.size(); }

 private:
  struct Entry {
    peer::RelayPrivateKey key;
    std::optional<Clock::time_point> handed_out;
  };
  void remember(uint32_t key_id);

  std::unordered_map<uint32_t, Entry> keys_;
  std::size_t fresh_ = 0;
  // Recently spent ids, bounded, so a reused key is told from an unknown one.
  std::unordered_set<uint32_t> used_;
  std::deque<uint32_t> used_order_;
};

}  // namespace server
