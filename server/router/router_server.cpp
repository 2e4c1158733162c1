/*
 * Runs the router's two listeners on one io_context. Relay links authenticate by challenge and
 * proof, then stream key pools that State keeps per relay. Peer links send connection requests,
 * and State::makeOffer answers each one: it checks the source's rate, takes a key from the next
 * relay in round-robin order that has a key and a known address, and tells that relay the key is
 * used. Every link holds State through a shared_ptr, so pending callbacks keep it alive, while
 * relay entries point back to their links only weakly. start() must bind both acceptors before the
 * accept loops begin, and stop() closes the acceptors and every tracked stream.
 */
#include "server/router/router_server.h"

#include <deque>
#include <vector>

#include "base/logging.h"
#include "peer/message_stream.h"
#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "server/common/relay_auth.h"
#include "server/common/token_bucket.h"

namespace server {

namespace {

using asio::ip::tcp;

// A pool message holds at most this many bytes (about 1,000 keys).
constexpr std::size_t kRelayToRouterMaxBytes = 128 * 1024;
// Once this many sources hold rate buckets, allowRequest purges the full ones and refuses any new
// source it still cannot fit.
constexpr std::size_t kRateBucketsKept = 10000;
// After a write, a peer whose unsent answers exceed this many bytes is refused, so a peer that
// never reads cannot grow its queue without bound.
constexpr std::size_t kPeerAnswersQueuedMax = 64 * 1024;

class RelayLink;

// One registered relay's pool. It holds the address peers are sent to, taken from its latest valid
// pool message (port 0 until then), its unused keys in arrival order, and a weak pointer back to
// the link that owns it, which makeOffer uses to report each key it hands out.
struct RelayEntry {
  std::string name;
  std::string host;
  uint32_t port = 0;
  std::deque<proto::RelayKey> keys;
  std::weak_ptr<RelayLink> link;
};

}  // namespace

// Everything the acceptors and links share. Each link holds a shared_ptr to it, so it outlives the
// RouterServer for as long as callbacks are pending.
struct RouterServer::State : std::enable_shared_from_this<RouterServer::State> {
  State(asio::io_context& io_context, RouterOptions router_options)
      : io(io_context), options(std::move(router_options)), peer_acceptor(io_context), relay_acceptor(io_context) {}

  asio::io_context& io;
  RouterOptions options;
  tcp::acceptor peer_acceptor;
  tcp::acceptor relay_acceptor;
  RouterStats stats;
  std::vector<std::shared_ptr<RelayEntry>> relays;  // registered, in turn order
  // Where makeOffer's round-robin scan starts. After a removal it may equal or exceed
  // relays.size(), and the modulo in makeOffer absorbs that.
  std::size_t next_relay = 0;
  // One token bucket per source address, bounded by kRateBucketsKept.
  std::map<asio::ip::address, TokenBucket> rate;
  // Open peer links per source: acceptPeers increments the count, and PeerLink::close decrements
  // it and erases the entry at zero.
  std::map<asio::ip::address, std::size_t> peer_connections;
  std::vector<std::weak_ptr<peer::MessageStream>> streams;  // every open link, for stop()
  bool stopped = false;

  void acceptPeers();
  void acceptRelays();
  void track(const std::shared_ptr<peer::MessageStream>& stream) {
    // On every 64th insertion from 64 on, streams whose links are gone are swept out, so the list
    // follows the live links rather than every link ever opened. For example, at size 128 the
    // expired entries are erased before the push.
    if (streams.size() >= 64 && streams.size() % 64 == 0) {
      std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
    }
    streams.push_back(stream);
  }
  bool allowRequest(const asio::ip::address& source);
  proto::ConnectionOffer makeOffer(const asio::ip::address& source);
  // Recounts from scratch, so stats.keys_available stays exact after any add, hand-out or drop.
  void updateKeyCount() {
    uint64_t total = 0;
    for (const auto& relay : relays) total += relay->keys.size();
    stats.keys_available = total;
  }
};

namespace {

// A relay's link, from its hello until it drops.
class RelayLink : public std::enable_shared_from_this<RelayLink> {
 public:
  // The source address is read once, for log lines. An unreadable endpoint is ignored and leaves
  // the default address's text.
  RelayLink(std::shared_ptr<RouterServer::State> state, tcp::socket socket)
      : state_(std::move(state)),
        stream_(std::make_shared<peer::MessageStream>(std::move(socket))),
        timer_(state_->io) {
    std::error_code ignored;
    source_ = stream_->socket().remote_endpoint(ignored).address().to_string();
  }

  // The relay's hello, a name and a nonce, must arrive within relay_auth_timeout and name a
  // configured relay. The router replies with its own nonce and a proof made from the shared
  // secret, then expects the relay's proof over the hello and the router's nonce. Only a matching
  // proof registers the link, and every failure goes through refuse.
  void start() {
    state_->track(stream_);
    auto self = shared_from_this();
    timer_.expires_after(state_->options.relay_auth_timeout);
    timer_.async_wait([self](std::error_code error) {
      // After registration entry_ is set, so a late expiry does nothing; registered() also cancels
      // the timer.
      if (!error && !self->entry_) self->refuse("did not authenticate in time");
    });
    stream_->read(kAuthMessageMaxBytes, [self](std::error_code error, std::string body) {
      if (error) return self->refuse("left before authenticating");
      auto hello = readRelayHello(body);
      if (!hello || hello->nonce.size() != kAuthNonceBytes) return self->refuse("malformed hello");
      auto secret = self->state_->options.relay_secrets.find(hello->name);
      if (secret == self->state_->options.relay_secrets.end()) {
        return self->refuse("relay \"" + hello->name + "\" is not configured");
      }
      const std::string nonce = peer::randomBytes(kAuthNonceBytes);
      self->stream_->write(writeRouterChallenge({nonce, routerProof(secret->second, *hello, nonce)}));
      self->stream_->read(kAuthMessageMaxBytes,
                          [self, hello = *hello, nonce, key = secret->second](std::error_code error, std::string body) {
                            if (error) return self->refuse("left during authentication");
                            auto proof = readRelayProof(body);
                            if (!proof || !proofsMatch(relayProof(key, hello, nonce), *proof)) {
                              return self->refuse("relay \"" + hello.name + "\" failed authentication");
                            }
                            self->registered(hello.name);
                          });
    });
  }

  // Called by makeOffer for each key of this relay that it hands to a peer.
  void sendKeyUsed(uint32_t key_id) {
    proto::RouterToRelay message;
    message.mutable_relay_key_used()->set_key_id(key_id);
    stream_->write(message.SerializeAsString());
  }

  // Only the first call has an effect: it removes this relay's entry from the turn order and its
  // keys from the count. Later calls, and read callbacks that check closed_, do nothing.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    stream_->close();
    if (entry_) {
      std::erase(state_->relays, entry_);
      ++state_->stats.relays_dropped;
      state_->updateKeyCount();
      LOG(WARNING) << "Router: relay \"" << entry_->name << "\" left; its pool is gone";
    }
  }

 private:
  // Only a link still open is counted and logged, so one link is never refused twice.
  void refuse(const std::string& why) {
    if (closed_) return;
    ++state_->stats.relays_refused;
    LOG(WARNING) << "Router: refused a relay link from " << source_ << ": " << why;
    close();
  }

  void registered(const std::string& name) {
    timer_.cancel();
    // One link per name: a relay that comes back replaces its old link.
    for (const auto& relay : std::vector(state_->relays)) {
      if (relay->name != name) continue;
      if (auto old = relay->link.lock()) old->close();
    }
    // The new entry starts with no address and no keys, so makeOffer skips it until its first
    // valid pool arrives.
    entry_ = std::make_shared<RelayEntry>();
    entry_->name = name;
    entry_->link = weak_from_this();
    state_->relays.push_back(entry_);
    ++state_->stats.relays_registered;
    LOG(INFO) << "Router: relay \"" << name << "\" registered from " << source_;
    readPools();
  }

  // Reads one pool message at a time and re-arms after each. It stops when the link closes or
  // sends anything other than a key pool.
  void readPools() {
    auto self = shared_from_this();
    stream_->read(kRelayToRouterMaxBytes, [self](std::error_code error, std::string body) {
      // A close from elsewhere, such as replacement by a newer link or stop(), may be followed by
      // this read completing; the flag keeps it from touching an entry already removed.
      if (self->closed_) return;
      if (error) return self->close();
      proto::RelayToRouter message;
      if (!message.ParseFromString(body) || !message.has_relay_key_pool()) {
        LOG(WARNING) << "Router: malformed message from relay \"" << self->entry_->name << "\"; link closed";
        return self->close();
      }
      self->addPool(message.relay_key_pool());
      self->readPools();
    });
  }

  // The address must be non-empty and at most 255 bytes, and the port must be 1 to 65535;
  // otherwise the whole pool is dropped. A valid pool overwrites the address. Each key is kept
  // only while the pool is under max_keys_per_relay and the key passes isUsableRelayKey. E.g. with
  // a limit of 1000 and 990 keys on hand, a 20-key pool adds 10 keys and refuses 10.
  void addPool(const proto::RelayKeyPool& pool) {
    if (pool.peer_host().empty() || pool.peer_host().size() > 255 || pool.peer_port() == 0 ||
        pool.peer_port() > 65535) {
      LOG(WARNING) << "Router: relay \"" << entry_->name << "\" sent a pool without a usable address; ignored";
      return;
    }
    entry_->host = pool.peer_host();
    entry_->port = pool.peer_port();
    std::size_t refused = 0;
    for (const auto& key : pool.keys()) {
      if (entry_->keys.size() >= state_->options.max_keys_per_relay || !peer::isUsableRelayKey(key)) {
        ++refused;
        continue;
      }
      entry_->keys.push_back(key);
    }
    LOG_IF(WARNING, refused > 0) << "Router: relay \"" << entry_->name << "\": " << refused
                                 << " keys refused (unusable or over the pool limit)";
    state_->updateKeyCount();
  }

  std::shared_ptr<RouterServer::State> state_;
  std::shared_ptr<peer::MessageStream> stream_;
  asio::steady_timer timer_;
  std::string source_;
  std::shared_ptr<RelayEntry> entry_;
  bool closed_ = false;
};

// A peer's link: answers connection requests until it goes quiet.
class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  // The source is passed in because acceptPeers has already counted it, and close() must decrement
  // that same entry.
  PeerLink(std::shared_ptr<RouterServer::State> state, tcp::socket socket, asio::ip::address source)
      : state_(std::move(state)),
        stream_(std::make_shared<peer::MessageStream>(std::move(socket))),
        timer_(state_->io),
        source_(std::move(source)) {}

  void start() {
    state_->track(stream_);
    readNext();
  }

 private:
  // Each read re-arms the idle timer, so a peer that sends no request within peer_idle_timeout is
  // closed. expires_after cancels the previous wait, whose callback then sees an error and does
  // nothing.
  void readNext() {
    auto self = shared_from_this();
    timer_.expires_after(state_->options.peer_idle_timeout);
    timer_.async_wait([self](std::error_code error) {
      if (!error) self->close();
    });
    stream_->read(peer::kRouterPeerMessageMaxBytes, [self](std::error_code error, std::string body) {
      // An oversized message counts as a bad request; other read errors, such as the peer leaving,
      // just close the link.
      if (error == peer::MessageError::kTooLarge) return self->refuse("request too large");
      if (error) return self->close();
      proto::PeerToRouter request;
      if (!request.ParseFromString(body)) return self->refuse("malformed request");
      if (!request.has_connection_request()) return self->refuse("only connection requests are served");
      proto::RouterToPeer answer;
      *answer.mutable_connection_offer() = self->state_->makeOffer(self->source_);
      self->stream_->write(answer.SerializeAsString());
      // A peer that asks without reading the answers gets no more of them.
      if (self->stream_->pendingWriteBytes() > kPeerAnswersQueuedMax) return self->refuse("does not read answers");
      self->readNext();
    });
  }

  void refuse(const char* why) {
    ++state_->stats.refused_bad_request;
    LOG(WARNING) << "Router: refused a peer at " << source_.to_string() << ": " << why;
    close();
  }

  // Runs once and releases this peer's slot in the per-source connection count, so the source can
  // connect again.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    stream_->close();
    auto it = state_->peer_connections.find(source_);
    if (it != state_->peer_connections.end() && --it->second == 0) state_->peer_connections.erase(it);
  }

  std::shared_ptr<RouterServer::State> state_;
  std::shared_ptr<peer::MessageStream> stream_;
  asio::steady_timer timer_;
  asio::ip::address source_;
  bool closed_ = false;
};

}  // namespace

// When the map is full, buckets that report full are dropped first. If no space is freed, an
// unknown source is refused rather than growing the map, while a known source is still served from
// its own bucket.
bool RouterServer::State::allowRequest(const asio::ip::address& source) {
  const auto now = TokenBucket::Clock::now();
  if (rate.size() >= kRateBucketsKept) {
    for (auto it = rate.begin(); it != rate.end();) it = it->second.full(now) ? rate.erase(it) : std::next(it);
  }
  auto it = rate.find(source);
  if (it == rate.end()) {
    if (rate.size() >= kRateBucketsKept) return false;  // every bucket busy: a flood from many addresses
    it = rate.emplace(source, TokenBucket(options.requests_per_second, options.request_burst, now)).first;
  }
  return it->second.tryTake(now);
}

// Every offer carries the CLIENT role. On success it takes the oldest key of the first eligible
// relay counted from next_relay, then moves next_relay past that relay. E.g. with three relays,
// next_relay at 1 and relay 1 empty, relay 2 is chosen and next_relay becomes 3, so the next scan
// starts at index 0.
proto::ConnectionOffer RouterServer::State::makeOffer(const asio::ip::address& source) {
  proto::ConnectionOffer offer;
  offer.set_peer_role(proto::ConnectionOffer::CLIENT);
  if (!allowRequest(source)) {
    ++stats.refused_rate_limited;
    LOG(WARNING) << "Router: refused a connection request from " << source.to_string() << ": over its request rate";
    offer.set_error_code(proto::ConnectionOffer::ACCESS_DENIED);
    return offer;
  }
  for (std::size_t tried = 0; tried < relays.size(); ++tried) {
    const std::size_t index = (next_relay + tried) % relays.size();
    auto& relay = relays[index];
    auto link = relay->link.lock();
    // A relay is eligible only if it has a key, a live link and an address from a pool.
    if (relay->keys.empty() || !link || relay->port == 0) continue;
    next_relay = index + 1;
    auto* credentials = offer.mutable_relay_credentials();
    credentials->set_host(relay->host);
    credentials->set_port(relay->port);
    *credentials->mutable_key() = std::move(relay->keys.front());
    relay->keys.pop_front();
    credentials->set_secret(peer::randomBytes(peer::kPairSecretBytes));
    link->sendKeyUsed(credentials->key().key_id());
    updateKeyCount();
    ++stats.offers;
    // If the random secret comes back empty, the key is still taken and reported, but the peer
    // gets UNKNOWN_ERROR and no credentials.
    offer.set_error_code(credentials->secret().empty() ? proto::ConnectionOffer::UNKNOWN_ERROR
                                                       : proto::ConnectionOffer::SUCCESS);
    if (credentials->secret().empty()) offer.clear_relay_credentials();
    return offer;
  }
  ++stats.refused_pool_empty;
  LOG(WARNING) << "Router: refused a connection request from " << source.to_string() << ": no relay has a key";
  offer.set_error_code(proto::ConnectionOffer::KEY_POOL_EMPTY);
  return offer;
}

// Re-arms after every accept, whether it failed, was refused or succeeded, until stop() sets
// stopped. A refused socket closes when it goes out of scope at the end of this callback.
void RouterServer::State::acceptPeers() {
  peer_acceptor.async_accept([self = shared_from_this()](std::error_code error, tcp::socket socket) {
    if (self->stopped) return;
    if (!error) {
      std::error_code ec;
      const auto source = socket.remote_endpoint(ec).address();
      if (!ec) {
        // operator[] adds a zero entry for a new source; the link's close() erases it again when
        // the count returns to zero.
        auto& count = self->peer_connections[source];
        if (count >= self->options.connections_per_source) {
          ++self->stats.refused_source_cap;
          LOG(WARNING) << "Router: refused a peer at " << source.to_string() << ": too many connections";
        } else {
          ++count;
          std::make_shared<PeerLink>(self, std::move(socket), source)->start();
        }
      }
    }
    self->acceptPeers();
  });
}

void RouterServer::State::acceptRelays() {
  relay_acceptor.async_accept([self = shared_from_this()](std::error_code error, tcp::socket socket) {
    if (self->stopped) return;
    // The link keeps itself alive through the callbacks it registers in start().
    if (!error) std::make_shared<RelayLink>(self, std::move(socket))->start();
    self->acceptRelays();
  });
}

RouterServer::RouterServer(asio::io_context& io, RouterOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {}

// Closes the listeners and links so their pending callbacks end; State lives on for as long as
// those callbacks hold it.
RouterServer::~RouterServer() {
  if (!state_->stopped) stop();
}

namespace {
// reuse_address lets a restarted router bind a port still in TIME_WAIT. Each step runs only if the
// previous one succeeded, and the first error is returned.
std::error_code listenOn(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  std::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}
}  // namespace

// The peer listener is bound first; if it fails, the relay listener is never opened. peerPort()
// and relayPort() report the ports actually bound, which matters when port 0 is requested.
std::error_code RouterServer::start() {
  if (auto error = listenOn(state_->peer_acceptor, state_->options.peer_listen)) return error;
  if (auto error = listenOn(state_->relay_acceptor, state_->options.relay_listen)) return error;
  state_->acceptPeers();
  state_->acceptRelays();
  LOG(INFO) << "Router: peers on port " << peerPort() << ", relays on port " << relayPort() << ", "
            << state_->options.relay_secrets.size() << " relays configured";
  return {};
}

// stopped is set first so that accept callbacks completing with an error do not re-arm. Only
// streams whose links are still alive are reached.
void RouterServer::stop() {
  state_->stopped = true;
  std::error_code ignored;
  state_->peer_acceptor.close(ignored);
  state_->relay_acceptor.close(ignored);
  for (auto& weak : state_->streams) {
    if (auto stream = weak.lock()) stream->close();
  }
}

// When the acceptor is not open, the failed local_endpoint leaves a default endpoint, so the
// result is 0.
uint16_t RouterServer::peerPort() const {
  std::error_code ignored;
  return state_->peer_acceptor.local_endpoint(ignored).port();
}

uint16_t RouterServer::relayPort() const {
  std::error_code ignored;
  return state_->relay_acceptor.local_endpoint(ignored).port();
}

const RouterStats& RouterServer::stats() const { return state_->stats; }

// Keyed by name. Registration closes any older link under the same name first, which removes its
// entry.
std::map<std::string, std::size_t> RouterServer::poolSizes() const {
  std::map<std::string, std::size_t> sizes;
  for (const auto& relay : state_->relays) sizes[relay->name] = relay->keys.size();
  return sizes;
}

}  // namespace server
