/*
 * Joins a relay once per call to join. The client makes a shared Join, keeps only a weak reference
 * to it and starts it. The Join resolves the credentials' host, connects, writes the framed sealed
 * PeerToRelay and reads one answer byte. Each pending callback captures a shared_ptr to the Join,
 * so the Join lives until its callbacks have run, whatever the client holds. A timer armed at
 * start races the whole chain, and the first caller of finish gets the handler.
 */
#include "peer/relay_client.h"

#include <string>
#include <utility>

#include "peer/message_stream.h"
#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"

namespace peer {

class RelayClient::Join : public std::enable_shared_from_this<Join> {
 public:
  Join(asio::io_context& io, JoinHandler handler)
      : resolver_(io), socket_(io), timer_(io), handler_(std::move(handler)) {}

  void start(const proto::RelayCredentials& credentials, std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    auto message = sealPeerToRelay(credentials);
    // Port 0 and values above 65535 name no TCP port. The numeric_service flag below then lets the
    // resolver take the decimal string without a service lookup.
    if (!message || credentials.port() == 0 || credentials.port() > 65535) {
      // Answer from the loop, never from inside join().
      asio::post(socket_.get_executor(), [self] { self->finish(MessageError::kMalformed); });
      return;
    }
    // The frame is built before any I/O, so sendFirstMessage writes a buffer that lives as long as
    // the Join does.
    frame_ = frameMessage(message->SerializeAsString());
    timer_.expires_after(timeout);
    // When finish cancels the timer, the wait completes with operation_aborted, which is ignored.
    // Only a real expiry reports kTimedOut.
    timer_.async_wait([self](std::error_code error) {
      if (!error) self->finish(MessageError::kTimedOut);
    });
    resolver_.async_resolve(
        credentials.host(), std::to_string(credentials.port()), asio::ip::resolver_base::numeric_service,
        [self](std::error_code error, asio::ip::tcp::resolver::results_type results) {
          if (error) return self->finish(error);
          asio::async_connect(self->socket_, results, [self](std::error_code error, const asio::ip::tcp::endpoint&) {
            if (error) return self->finish(error);
            self->sendFirstMessage();
          });
        });
  }

  void abandon() {
    handler_ = nullptr;
    stop();
  }

 private:
  void sendFirstMessage() {
    auto self = shared_from_this();
    std::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    asio::async_write(socket_, asio::buffer(frame_), [self](std::error_code error, std::size_t) {
      if (error) return self->finish(error);
      asio::async_read(self->socket_, asio::buffer(&self->answer_, 1), [self](std::error_code error, std::size_t) {
        // The relay refuses a connection by closing it without an answer, which reaches the reader
        // as end of file or as a reset.
        if (error == asio::error::eof || error == asio::error::connection_reset) {
          return self->finish(MessageError::kRefused);
        }
        if (error) return self->finish(error);
        if (self->answer_ != kRelayPairedByte) return self->finish(MessageError::kMalformed);
        self->finish({});
      });
    });
  }

  void finish(std::error_code error) {
    // The handler is taken out first, so every later finish (a late timer or a cancelled resolve)
    // returns without calling it again.
    auto handler = std::move(handler_);
    handler_ = nullptr;
    timer_.cancel();
    resolver_.cancel();
    if (!handler) return;
    if (error) {
      // On failure the real socket is closed and the handler gets an unopened socket on the same
      // executor. On success the connected socket moves out and carries the peers' own bytes.
      stop();
      handler(error, asio::ip::tcp::socket(socket_.get_executor()));
    } else {
      handler({}, std::move(socket_));
    }
  }
  void stop() {
    timer_.cancel();
    resolver_.cancel();
    std::error_code ignored;
    socket_.close(ignored);
  }

  asio::ip::tcp::resolver resolver_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  JoinHandler handler_;
  std::string frame_;
  uint8_t answer_ = 0;
};

RelayClient::RelayClient(asio::io_context& io, std::chrono::milliseconds pair_timeout)
    : io_(io), pair_timeout_(pair_timeout) {}

RelayClient::~RelayClient() {
  for (auto& weak : joins_) {
    if (auto join = weak.lock()) join->abandon();
  }
}

void RelayClient::join(const proto::RelayCredentials& credentials, JoinHandler handler) {
  // Expired entries are pruned on each join, so the list does not grow with finished joins.
  std::erase_if(joins_, [](const std::weak_ptr<Join>& weak) { return weak.expired(); });
  auto join = std::make_shared<Join>(io_, std::move(handler));
  joins_.push_back(join);
  join->start(credentials, pair_timeout_);
}

}  // namespace peer
