/*
 * Tracks relay keys by id in keys_, each either fresh or marked with the time it was handed out,
 * while fresh_ counts the unmarked ones. consume, expire and dropFresh remove entries. The first
 * two also record the id in a bounded used list, so that wasUsed can tell a spent id from an
 * unknown one.
 */
#include "server/relay/key_pool.h"

#include <cstring>

namespace server {

namespace {
constexpr std::size_t kUsedIdsRemembered = 8192;
}

std::vector<proto::RelayKey> KeyPool::generate(std::size_t count) {
  std::vector<proto::RelayKey> out;
  out.reserve(count);
  // Stops early, returning fewer than |count| keys, when random bytes or key generation fail. An
  // id of zero, or one already pooled or recently spent, is redrawn.
  while (out.size() < count) {
    // Random ids: a peer cannot guess another pair's key from its own.
    const std::string bytes = peer::randomBytes(sizeof(uint32_t));
    if (bytes.size() != sizeof(uint32_t)) break;
    uint32_t id = 0;
    std::memcpy(&id, bytes.data(), sizeof id);
    if (id == 0 || keys_.count(id) || used_.count(id)) continue;
    auto key = peer::generateRelayKey(id);
    if (!key) break;
    out.push_back(key->key);
    keys_.emplace(id, Entry{std::move(*key), std::nullopt});
    ++fresh_;
  }
  return out;
}

const peer::RelayPrivateKey* KeyPool::find(uint32_t key_id) const {
  auto it = keys_.find(key_id);
  return it == keys_.end() ? nullptr : &it->second.key;
}

bool KeyPool::wasUsed(uint32_t key_id) const { return used_.count(key_id) != 0; }

void KeyPool::remember(uint32_t key_id) {
  if (!used_.insert(key_id).second) return;
  used_order_.push_back(key_id);
  // Keeps the 8192 most recent ids and drops the oldest first. A repeated id keeps its old place
  // in the list.
  if (used_order_.size() > kUsedIdsRemembered) {
    used_.erase(used_order_.front());
    used_order_.pop_front();
  }
}

void KeyPool::consume(uint32_t key_id) {
  auto it = keys_.find(key_id);
  if (it == keys_.end()) return;
  // fresh_ counts only keys that were not handed out, so it drops only for those.
  if (!it->second.handed_out) --fresh_;
  keys_.erase(it);
  remember(key_id);
}

void KeyPool::markHandedOut(uint32_t key_id, Clock::time_point now) {
  auto it = keys_.find(key_id);
  if (it == keys_.end() || it->second.handed_out) return;
  it->second.handed_out = now;
  --fresh_;
}

void KeyPool::dropFresh() {
  // Handed-out keys are kept and stay subject to expire().
  std::erase_if(keys_, [](const auto& item) { return !item.second.handed_out; });
  fresh_ = 0;
}

void KeyPool::expire(std::chrono::milliseconds lifetime, Clock::time_point now) {
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (it->second.handed_out && now - *it->second.handed_out > lifetime) {
      const uint32_t id = it->first;
      // erase hands back the next element, which keeps the walk valid.
      it = keys_.erase(it);
      remember(id);
    } else {
      ++it;
    }
  }
}

}  // namespace server
