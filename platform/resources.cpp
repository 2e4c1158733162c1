/*
 * Keeps a process-wide map from (type, id) to byte spans under one mutex. registerResource()
 * stores a span without copying the bytes, and findResource() hands back that span.
 */
#include "platform/resources.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

namespace {

struct Table {
  std::mutex mutex;
  std::map<std::pair<std::string, int>, std::span<const std::byte>> entries;
};

// Built on first use: registrations run from other translation units'
// static initialisers in any order.
Table& table() {
  // Never freed, so the table outlives every static destructor.
  static Table* t = new Table;
  return *t;
}

}  // namespace

std::span<const std::byte> findResource(std::string_view type, int id) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find({std::string(type), id});
  if (it == t.entries.end()) return {};
  return it->second;
}

bool registerResource(std::string_view type, int id, const void* data, std::size_t size) {
  // Refusing empty data means an empty result from findResource() always means unregistered.
  if (!data || size == 0) return false;
  Table& t = table();
  std::lock_guard lock(t.mutex);
  // Registering the same pair again replaces the earlier span.
  t.entries[{std::string(type), id}] = std::span<const std::byte>(static_cast<const std::byte*>(data), size);
  return true;
}

}  // namespace platform
