// Joins a relay with the credentials the router handed out: resolves and
// connects to the credentials' host and port, sends the sealed PeerToRelay
// (relay_seal.h) and waits until the relay says the other peer has arrived;
// then hands over the connected socket, which from then on carries the two
// peers' own bytes (the handshake and the encrypted channel run over it).
//
// Thread: one io_context thread; every call and handler on it. Owner: the
// caller; destroying the client abandons its joins (their handlers are not
// called, their sockets close).
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "proto/router_common.pb.h"

namespace peer {

class RelayClient {
 public:
  // On success |socket| is paired with the other peer. Errors: the
  // connection's own, MessageError::kRefused (the relay closed: unknown or
  // used key, the other peer never came), kTimedOut, kMalformed (credentials
  // that cannot be sealed).
  using JoinHandler = std::function<void(std::error_code error, asio::ip::tcp::socket socket)>;

  // |pair_timeout| bounds the whole join; the relay itself gives up on an
  // unpaired connection after 30 s, so the default waits a little longer.
  explicit RelayClient(asio::io_context& io, std::chrono::milliseconds pair_timeout = std::chrono::seconds(35));
  ~RelayClient();
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  void join(const proto::RelayCredentials& credentials, JoinHandler handler);

 private:
  class Join;

  asio::io_context& io_;
  std::chrono::milliseconds pair_timeout_;
  std::vector<std::weak_ptr<Join>> joins_;
};

}  // namespace peer
