// The relay's link to the router: connects, proves the operator configured
// this relay (relay_auth.h) and checks the router's proof, sends a pool of
// fresh keys (RelayToRouter/RelayKeyPool), marks the keys the router hands
// out (RouterToRelay/RelayKeyUsed) and sends more when few fresh ones are
// left. When the link drops the router has forgotten the fresh keys, so they
// are dropped too; the link comes back after RelayOptions::router_retry.
//
// Thread: the relay's io_context thread. Owner: RelayServer's state
// (shared_ptr, so pending handlers keep it alive until they see the abort).
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "server/relay/relay_options.h"

namespace peer {
class MessageStream;
}

namespace server {

class KeyPool;
struct RelayStats;

class RouterLink : public std::enable_shared_from_this<RouterLink> {
 public:
  // |pool| and |stats| are borrowed and outlive the link.
  RouterLink(asio::io_context& io, const RelayOptions& options, uint16_t bound_port, KeyPool* pool, RelayStats* stats);
  ~RouterLink();

  void start();
  void stop();

 private:
  void connect();
  void retryLater();
  void drop(const char* why);
  void sendPool();
  void readNext();

  asio::io_context& io_;
  const RelayOptions& options_;
  uint16_t bound_port_;
  KeyPool* pool_;
  RelayStats* stats_;
  std::shared_ptr<peer::MessageStream> stream_;
  asio::steady_timer timer_;
  std::string nonce_;
  bool stopped_ = false;
  bool authenticated_ = false;
};

}  // namespace server
