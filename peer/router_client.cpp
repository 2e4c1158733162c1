/*
 * Makes one router round trip per call to requestConnection. The client creates a shared Request,
 * keeps only a weak reference to it and starts it. The Request connects its MessageStream and
 * writes a PeerToRouter holding the host id. It then reads one RouterToPeer of at most
 * kRouterPeerMessageMaxBytes and passes its ConnectionOffer to the handler. A timer armed at start
 * races the exchange, and finish calls the handler at most once.
 */
#include "peer/router_client.h"

#include <utility>

#include "peer/message_stream.h"
#include "peer/relay_protocol.h"

namespace peer {

class RouterClient::Request : public std::enable_shared_from_this<Request> {
 public:
  Request(asio::io_context& io, OfferHandler handler)
      : stream_(std::make_shared<MessageStream>(asio::ip::tcp::socket(io))), timer_(io), handler_(std::move(handler)) {}

  void start(const asio::ip::tcp::endpoint& router, std::chrono::milliseconds timeout, uint64_t host_id) {
    auto self = shared_from_this();
    timer_.expires_after(timeout);
    timer_.async_wait([self](std::error_code error) {
      if (!error) self->finish(MessageError::kTimedOut, {});
    });
    stream_->socket().async_connect(router, [self, host_id](std::error_code error) {
      if (error) return self->finish(error, {});
      proto::PeerToRouter request;
      request.mutable_connection_request()->set_host_id(host_id);
      self->stream_->write(request.SerializeAsString());
      self->stream_->read(kRouterPeerMessageMaxBytes, [self](std::error_code error, std::string body) {
        if (error) return self->finish(error, {});
        proto::RouterToPeer answer;
        // An answer that parses but carries no offer is treated like one that does not parse.
        if (!answer.ParseFromString(body) || !answer.has_connection_offer()) {
          return self->finish(MessageError::kMalformed, {});
        }
        self->finish({}, answer.connection_offer());
      });
    });
  }

  void abandon() {
    handler_ = nullptr;
    stop();
  }

 private:
  void finish(std::error_code error, proto::ConnectionOffer offer) {
    // The handler is taken out before stop and before the call, so a later timer or read
    // completion finds it empty.
    auto handler = std::move(handler_);
    handler_ = nullptr;
    stop();
    if (handler) handler(error, std::move(offer));
  }
  void stop() {
    timer_.cancel();
    stream_->close();
  }

  std::shared_ptr<MessageStream> stream_;
  asio::steady_timer timer_;
  OfferHandler handler_;
};

RouterClient::RouterClient(asio::io_context& io, asio::ip::tcp::endpoint router, std::chrono::milliseconds timeout)
    : io_(io), router_(std::move(router)), timeout_(timeout) {}

RouterClient::~RouterClient() {
  for (auto& weak : requests_) {
    if (auto request = weak.lock()) request->abandon();
  }
}

void RouterClient::requestConnection(uint64_t host_id, OfferHandler handler) {
  // Expired entries are pruned on each request, so the list does not grow with finished requests.
  std::erase_if(requests_, [](const std::weak_ptr<Request>& weak) { return weak.expired(); });
  auto request = std::make_shared<Request>(io_, std::move(handler));
  requests_.push_back(request);
  request->start(router_, timeout_, host_id);
}

}  // namespace peer
