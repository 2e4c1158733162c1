/*
 * Keeps the relay registered with the router. connect() opens a fresh stream and runs a nonce
 * challenge: the router must prove it knows the relay's secret before the relay sends its own
 * proof. After that, sendPool() offers fresh keys and readNext() loops on key-used notices,
 * refilling the pool when it runs low. Any failure goes through drop() or retryLater(), which
 * reconnect after router_retry until stop(). Every handler compares its captured stream with
 * |stream_|, so handlers from an earlier, replaced stream do nothing.
 */
#include "server/relay/router_link.h"

#include "base/logging.h"
#include "peer/message_stream.h"
#include "peer/relay_seal.h"
#include "proto/router_relay.pb.h"
#include "server/common/relay_auth.h"
#include "server/relay/key_pool.h"
#include "server/relay/relay_server.h"

namespace server {

namespace {
// Upper bound on any message body read from the router after authentication; a larger message is a
// read error and drops the link.
constexpr std::size_t kRouterToRelayMaxBytes = 256;
}

RouterLink::RouterLink(asio::io_context& io, const RelayOptions& options, uint16_t bound_port, KeyPool* pool,
                       RelayStats* stats)
    : io_(io), options_(options), bound_port_(bound_port), pool_(pool), stats_(stats), timer_(io) {}

RouterLink::~RouterLink() = default;

void RouterLink::start() { connect(); }

void RouterLink::stop() {
  stopped_ = true;
  timer_.cancel();
  if (stream_) stream_->close();
}

void RouterLink::connect() {
  if (stopped_) return;
  authenticated_ = false;
  stream_ = std::make_shared<peer::MessageStream>(asio::ip::tcp::socket(io_));
  auto self = shared_from_this();
  // The raw pointer identifies this attempt's stream, so its handlers can tell whether a newer
  // connect() has replaced it.
  auto* stream = stream_.get();
  stream->socket().async_connect(*options_.router, [self, stream](std::error_code error) {
    if (self->stream_.get() != stream || self->stopped_) return;
    if (error) {
      LOG(WARNING) << "Relay: cannot reach the router: " << error.message();
      return self->retryLater();
    }
    self->nonce_ = peer::randomBytes(kAuthNonceBytes);
    const RelayHello hello{self->nonce_, self->options_.name};
    stream->write(writeRelayHello(hello));
    stream->read(kAuthMessageMaxBytes, [self, stream, hello](std::error_code error, std::string body) {
      if (self->stream_.get() != stream || self->stopped_) return;
      if (error) return self->drop("the router closed the link during authentication");
      auto challenge = readRouterChallenge(body);
      if (!challenge) return self->drop("the router's challenge is malformed");
      // The relay checks the router's proof first and sends its own proof only after that check
      // passes.
      if (!proofsMatch(routerProof(self->options_.secret, hello, challenge->nonce), challenge->proof)) {
        return self->drop("the router did not prove it knows this relay's secret");
      }
      stream->write(writeRelayProof(relayProof(self->options_.secret, hello, challenge->nonce)));
      self->authenticated_ = true;
      ++self->stats_->router_links;
      LOG(INFO) << "Relay: registered with the router as \"" << self->options_.name << "\"";
      // The router forgot whatever it had of us; start a pool afresh.
      self->pool_->dropFresh();
      self->sendPool();
      self->readNext();
    });
  });
}

void RouterLink::sendPool() {
  // Tops the fresh pool up to |pool_size|, never below zero; e.g. pool_size 100 with 30 fresh keys
  // sends 70 keys.
  const std::size_t want = options_.pool_size > pool_->freshCount() ? options_.pool_size - pool_->freshCount() : 0;
  if (want == 0) return;
  proto::RelayToRouter message;
  auto* pool = message.mutable_relay_key_pool();
  // Peers are told the configured public host and port, or the listen address and bound port when
  // those are unset.
  pool->set_peer_host(options_.public_host.empty() ? options_.listen.address().to_string() : options_.public_host);
  pool->set_peer_port(options_.public_port ? options_.public_port : bound_port_);
  for (auto& key : pool_->generate(want)) *pool->add_keys() = std::move(key);
  stream_->write(message.SerializeAsString());
}

void RouterLink::readNext() {
  auto self = shared_from_this();
  auto* stream = stream_.get();
  stream->read(kRouterToRelayMaxBytes, [self, stream](std::error_code error, std::string body) {
    if (self->stream_.get() != stream || self->stopped_) return;
    if (error) return self->drop("the router closed the link");
    proto::RouterToRelay message;
    if (!message.ParseFromString(body) || !message.has_relay_key_used()) {
      return self->drop("malformed message from the router");
    }
    self->pool_->markHandedOut(message.relay_key_used().key_id());
    // Refills only after fresh keys drop below the low-water mark, not after every handed-out key.
    if (self->pool_->freshCount() < self->options_.pool_low_water) self->sendPool();
    self->readNext();
  });
}

void RouterLink::drop(const char* why) {
  LOG(WARNING) << "Relay: router link dropped: " << why;
  // Fresh keys are dropped only if this link had authenticated, since only an authenticated link
  // can have sent a pool.
  if (authenticated_) pool_->dropFresh();
  authenticated_ = false;
  stream_->close();
  retryLater();
}

void RouterLink::retryLater() {
  if (stopped_) return;
  auto self = shared_from_this();
  timer_.expires_after(options_.router_retry);
  timer_.async_wait([self](std::error_code error) {
    // A cancelled timer, as after stop(), does not reconnect.
    if (!error) self->connect();
  });
}

}  // namespace server
