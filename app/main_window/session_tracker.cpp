/*
 * Keeps a map from each device key to its session's name, start time and start order, and on each
 * update compares it with the current list of controlling clients. Keys missing from the list
 * become ends, with their durations, sorted into the order the sessions started. Keys new to the
 * map become starts in list order, and a key repeated in the list counts once.
 */
#include "app/main_window/session_tracker.h"

#include <algorithm>
#include <set>

namespace app {

namespace {

std::string keyOf(const host::UserSessionAgent::Client& client) {
  // The prefixes keep a guid from colliding with a numeric id written as text.
  return client.guid.empty() ? "id:" + std::to_string(client.id) : "guid:" + client.guid;
}

std::string nameOf(const host::UserSessionAgent::Client& client) {
  return client.computer_name.empty() ? client.remark : client.computer_name;
}

}  // namespace

std::vector<SessionTracker::Change> SessionTracker::update(
    const std::vector<host::UserSessionAgent::Client>& controlling, int64_t now) {
  std::set<std::string> present;
  for (const auto& client : controlling) present.insert(keyOf(client));

  std::vector<std::pair<size_t, Change>> ended;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    ended.push_back(
        {it->second.order, Change{false, it->second.name, std::max<int64_t>(0, now - it->second.startedAt)}});
    it = sessions_.erase(it);
  }
  std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Change> changes;
  for (auto& [order, change] : ended) changes.push_back(std::move(change));
  for (const auto& client : controlling) {
    auto [it, added] = sessions_.try_emplace(keyOf(client), Session{nameOf(client), now, nextOrder_});
    if (!added) continue;
    ++nextOrder_;
    changes.push_back(Change{true, it->second.name, 0});
  }
  return changes;
}

}  // namespace app
