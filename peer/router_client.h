// Asks the router for a connection to a host: connects, sends one
// PeerToRouter carrying ConnectionRequest{host_id}, reads one RouterToPeer and
// hands over its ConnectionOffer. The offer's relay_credentials are what both
// peers present to the relay (relay_client.h); the controller sends the host
// its copy in signalling message 100 (relay_token.h).
//
// Thread: one io_context thread; every call and handler on it. Owner: the
// caller; destroying the client abandons its requests (their handlers are not
// called).
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "proto/router_peer.pb.h"

namespace peer {

class RouterClient {
 public:
  // |error| is set when no answer came (connection failed, closed, timed out,
  // malformed answer); otherwise |offer| is the router's answer, whose
  // error_code() says whether it holds credentials (SUCCESS) or why not.
  using OfferHandler = std::function<void(std::error_code error, proto::ConnectionOffer offer)>;

  RouterClient(asio::io_context& io, asio::ip::tcp::endpoint router,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~RouterClient();
  RouterClient(const RouterClient&) = delete;
  RouterClient& operator=(const RouterClient&) = delete;

  void requestConnection(uint64_t host_id, OfferHandler handler);

 private:
  class Request;

  asio::io_context& io_;
  asio::ip::tcp::endpoint router_;
  std::chrono::milliseconds timeout_;
  std::vector<std::weak_ptr<Request>> requests_;
};

}  // namespace peer
