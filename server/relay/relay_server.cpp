/*
 * Accepts TCP peers, reads each one's first message, and pairs two peers that present the same key
 * and matching secret into a session that forwards bytes between them. State is shared through a
 * shared_ptr: accept() creates a PendingPeer for each admitted connection, a PendingPeer's first
 * message either refuses it, parks it in |waiting|, or hands it with the waiting peer to pair(),
 * and pair() moves both sockets into a Session. Connection slots taken in accept() are given back
 * by release(), from PendingPeer::end() before pairing or from Session::close() after it. stop()
 * ends everything still reachable through the weak lists that sweep() and pair() prune.
 */
#include "server/relay/relay_server.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "base/logging.h"
#include "peer/message_stream.h"
#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"
#include "proto/relay_peer.pb.h"
#include "server/common/token_bucket.h"
#include "server/relay/key_pool.h"
#include "server/relay/router_link.h"

namespace server {

namespace {

using asio::ip::tcp;

class PendingPeer;
class Session;

}  // namespace

// Owned through a shared_ptr so every pending handler keeps it alive after RelayServer is gone;
// handlers check |stopped| before doing any work.
struct RelayServer::State : std::enable_shared_from_this<RelayServer::State> {
  State(asio::io_context& io_context, RelayOptions relay_options)
      : io(io_context),
        options(std::move(relay_options)),
        acceptor(io_context),
        sweep_timer(io_context),
        accept_timer(io_context),
        total_bucket(options.total_bytes_per_second, options.total_burst_bytes) {}

  asio::io_context& io;
  RelayOptions options;
  tcp::acceptor acceptor;
  asio::steady_timer sweep_timer;
  asio::steady_timer accept_timer;
  KeyPool pool;
  RelayStats stats;
  TokenBucket total_bucket;
  std::shared_ptr<RouterLink> router_link;
  // Open connections per source address; an entry exists only while its count is above zero,
  // because release() and accept() erase it when it reaches zero.
  std::map<asio::ip::address, std::size_t> per_source;
  // The first peer of each key that is waiting for its partner.
  std::unordered_map<uint32_t, std::weak_ptr<PendingPeer>> waiting;
  // Everything alive, so stop() can end it.
  std::vector<std::weak_ptr<PendingPeer>> pending_peers;
  std::vector<std::weak_ptr<Session>> sessions;
  // Set by stop() before anything is closed, so accept and sweep handlers that complete with an
  // abort return instead of re-arming.
  bool stopped = false;

  void accept();
  void sweep();
  // Called exactly once per admitted connection: by PendingPeer::end() if it never paired, or
  // twice from Session::close(), once for each peer's source, if it did.
  void release(const asio::ip::address& source) {
    auto it = per_source.find(source);
    if (it != per_source.end() && --it->second == 0) per_source.erase(it);
    --stats.open_connections;
  }
  void pair(std::shared_ptr<PendingPeer> first, std::shared_ptr<PendingPeer> second);
};

namespace {

std::string describe(const asio::ip::address& address) { return address.to_string(); }

// One direction of a session: reads from |from|, waits out the bandwidth
// caps, writes all of it to |to|, and only then reads again.
struct Direction {
  tcp::socket* from = nullptr;
  tcp::socket* to = nullptr;
  std::unique_ptr<char[]> buffer;
  std::size_t length = 0;
  asio::steady_timer* timer = nullptr;
};

// Two paired peers. Both sockets close when either side ends or fails.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // Takes both sockets from the paired PendingPeers; the session now owns their connection slots
  // and gives them back in close().
  Session(std::shared_ptr<RelayServer::State> state, tcp::socket a, asio::ip::address source_a, tcp::socket b,
          asio::ip::address source_b)
      : state_(std::move(state)),
        a_(std::move(a)),
        b_(std::move(b)),
        source_a_(std::move(source_a)),
        source_b_(std::move(source_b)),
        timer_ab_(state_->io),
        timer_ba_(state_->io),
        bucket_(state_->options.session_bytes_per_second, state_->options.session_burst_bytes) {}

  void start() {
    ++state_->stats.active_sessions;
    dirs_[0] = {&a_, &b_, nullptr, 0, &timer_ab_};
    dirs_[1] = {&b_, &a_, nullptr, 0, &timer_ba_};
    // Each peer learns it is paired, then its side's bytes flow.
    // Bytes towards a peer flow only after its own paired byte went out.
    static const uint8_t paired = peer::kRelayPairedByte;
    // Non-blocking mode lets read() call read_some directly and get would_block instead of
    // stalling the single io thread.
    std::error_code ignored;
    a_.non_blocking(true, ignored);
    b_.non_blocking(true, ignored);
    for (int i = 0; i < 2; ++i) {
      asio::async_write(*dirs_[i].to, asio::buffer(&paired, 1),
                        [self = shared_from_this(), i](std::error_code error, std::size_t) {
                          // A failed paired-byte write ends the whole session, both sides
                          // included.
                          if (error) return self->close();
                          self->read(i);
                        });
    }
  }

  // Idempotent through |closed_|. Cancelling the timers and closing the sockets makes every
  // pending handler complete with an error and call close() again, which returns at once.
  void close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    a_.shutdown(tcp::socket::shutdown_both, ignored);
    b_.shutdown(tcp::socket::shutdown_both, ignored);
    a_.close(ignored);
    b_.close(ignored);
    timer_ab_.cancel();
    timer_ba_.cancel();
    state_->release(source_a_);
    state_->release(source_b_);
    --state_->stats.active_sessions;
    ++state_->stats.sessions_ended;
  }

 private:
  // Reads at once while data is there; an idle direction gives its buffer
  // back and waits for readability, so idle sessions hold no buffers.
  void read(int index) {
    if (closed_) return;
    Direction& dir = dirs_[index];
    // A buffer is present only right after readability was reported or after a completed write, so
    // the synchronous read_some is tried first. End of stream and every other error except
    // would_block close the session.
    if (dir.buffer) {
      std::error_code error;
      const std::size_t length = dir.from->read_some(asio::buffer(dir.buffer.get(), bufferBytes()), error);
      if (!error) {
        dir.length = length;
        return meter(index);
      }
      if (error != asio::error::would_block) return close();
      // Nothing to read right now: drop the buffer and wait below, so an idle direction holds no
      // memory.
      dir.buffer.reset();
    }
    dir.from->async_wait(tcp::socket::wait_read, [self = shared_from_this(), index](std::error_code error) {
      if (error || self->closed_) return self->close();
      // The buffer is allocated only once data is ready; the read that follows then takes the
      // read_some path.
      self->dirs_[index].buffer = std::make_unique<char[]>(self->bufferBytes());
      self->read(index);
    });
  }

  std::size_t bufferBytes() const { return state_->options.buffer_bytes; }

  void meter(int index) {
    if (closed_) return;
    Direction& dir = dirs_[index];
    const auto now = TokenBucket::Clock::now();
    // Both buckets are charged for the same |length|. The longer of the two waits holds the write.
    // For example, if the session bucket asks for 0 and the relay-wide bucket asks for 20 ms, the
    // write goes out after 20 ms.
    const auto wait =
        std::max(bucket_.take(static_cast<double>(dir.length), now), state_->total_bucket.take(dir.length, now));
    // A wait of zero or less means neither cap is exceeded, so the bytes go out at once.
    if (wait.count() <= 0) return write(index);
    ++state_->stats.throttled;
    dir.timer->expires_after(wait);
    dir.timer->async_wait([self = shared_from_this(), index](std::error_code error) {
      // A cancelled timer means close() already ran; close() returns immediately in that case.
      if (error) return self->close();
      self->write(index);
    });
  }

  void write(int index) {
    if (closed_) return;
    Direction& dir = dirs_[index];
    // async_write completes only after all |length| bytes are sent, and only then does read() run
    // again. This keeps at most one buffer in flight per direction.
    asio::async_write(*dir.to, asio::buffer(dir.buffer.get(), dir.length),
                      [self = shared_from_this(), index](std::error_code error, std::size_t length) {
                        if (error) return self->close();
                        self->state_->stats.bytes_forwarded += length;
                        self->read(index);
                      });
  }

  std::shared_ptr<RelayServer::State> state_;
  tcp::socket a_;
  tcp::socket b_;
  asio::ip::address source_a_;
  asio::ip::address source_b_;
  asio::steady_timer timer_ab_;
  asio::steady_timer timer_ba_;
  TokenBucket bucket_;
  Direction dirs_[2];
  bool closed_ = false;
};

// A peer from accepting until it is paired or dropped: reads its PeerToRelay
// within the first-message deadline, then (as the first of its pair) waits
// for the second, watching for it to leave.
class PendingPeer : public std::enable_shared_from_this<PendingPeer> {
 public:
  PendingPeer(std::shared_ptr<RelayServer::State> state, tcp::socket socket, asio::ip::address source)
      : state_(std::move(state)),
        stream_(std::make_shared<peer::MessageStream>(std::move(socket))),
        source_(std::move(source)),
        timer_(state_->io) {}

  void start() {
    auto self = shared_from_this();
    timer_.expires_after(state_->options.first_message_timeout);
    timer_.async_wait([self](std::error_code error) {
      // The first-message deadline no longer applies once the peer has finished or is waiting for
      // its partner.
      if (error || self->done_ || self->waiting_) return;
      ++self->state_->stats.first_message_timeouts;
      self->refuse("no complete first message in time");
    });
    // The stream caps the body at kPeerToRelayMaxBytes and reports kTooLarge beyond it; that case
    // is counted apart from a peer that simply left.
    stream_->read(peer::kPeerToRelayMaxBytes, [self](std::error_code error, std::string body) {
      if (self->done_) return;
      if (error == peer::MessageError::kTooLarge) {
        ++self->state_->stats.refused_bad_message;
        return self->refuse("first message too large");
      }
      if (error) {
        ++self->state_->stats.left_before_pairing;
        return self->refuse("left before its first message");
      }
      self->onFirstMessage(body);
    });
  }

  // Called by stop() and by the pair: the connection ends here.
  void refuse(const std::string& why) {
    if (done_) return;
    LOG(WARNING) << "Relay: refused a connection from " << describe(source_) << ": " << why;
    end();
  }

  void end() {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    stream_->close();
    if (waiting_) {
      auto it = state_->waiting.find(key_id_);
      // Erases the waiting entry only if it still points at this peer, so a newer waiter
      // registered under the same key is left in place.
      if (it != state_->waiting.end() && it->second.lock().get() == this) state_->waiting.erase(it);
      // Single use: a key whose first peer gave up is spent.
      state_->pool.consume(key_id_);
    }
    // The connection slot is given back only here on the unpaired path; takeSocket() skips this
    // because the Session releases it later.
    state_->release(source_);
  }

  // Takes the socket for a session; the connection's own bookkeeping ends
  // without releasing the source (the session does that).
  tcp::socket takeSocket() {
    // Setting |done_| makes the pending timer, read and readability handlers return without
    // refusing. Cancelling the socket aborts the readability wait before the socket moves to the
    // session.
    done_ = true;
    timer_.cancel();
    std::error_code ignored;
    stream_->socket().cancel(ignored);
    return stream_->releaseSocket();
  }

  const asio::ip::address& source() const { return source_; }
  const std::string& secret() const { return secret_; }
  const std::string& publicKey() const { return public_key_; }

 private:
  // Checks run in order: parse, key lookup, unseal, then a match against the waiting peer. Each
  // failure increments one counter and refuses with its own reason.
  void onFirstMessage(const std::string& body) {
    proto::PeerToRelay message;
    if (!message.ParseFromString(body)) {
      ++state_->stats.refused_bad_message;
      return refuse("malformed first message");
    }
    key_id_ = message.key_id();
    const peer::RelayPrivateKey* key = state_->pool.find(key_id_);
    if (!key) {
      // A key the pool no longer has is reported as used or unknown depending on whether the pool
      // remembers consuming it.
      if (state_->pool.wasUsed(key_id_)) {
        ++state_->stats.refused_used_key;
        return refuse("key already used");
      }
      ++state_->stats.refused_unknown_key;
      return refuse("unknown key");
    }
    auto secret = peer::openPeerToRelay(*key, message);
    if (!secret) {
      ++state_->stats.refused_bad_message;
      return refuse("sealed data does not open with the key");
    }
    secret_ = std::move(*secret);
    public_key_ = message.public_key();
    auto it = state_->waiting.find(key_id_);
    if (it != state_->waiting.end()) {
      if (auto first = it->second.lock()) {
        // The sizes are compared first because CRYPTO_memcmp compares a fixed number of bytes; the
        // comparison itself takes the same time wherever the secrets differ.
        if (first->secret().size() != secret_.size() ||
            CRYPTO_memcmp(first->secret().data(), secret_.data(), secret_.size()) != 0) {
          ++state_->stats.refused_bad_message;
          return refuse("pair secret does not match the waiting peer's");
        }
        // Identical public keys mean the second connection sent the first peer's own message
        // again, so it is refused rather than paired with itself.
        if (first->publicKey() == public_key_) {
          ++state_->stats.refused_bad_message;
          return refuse("replayed the waiting peer's message");
        }
        // The key is consumed as the pair forms, so a third peer presenting it is refused as "key
        // already used".
        state_->waiting.erase(it);
        state_->pool.consume(key_id_);
        return state_->pair(first, shared_from_this());
      }
      // The waiting peer is already gone; its stale entry is removed and this peer becomes the
      // first of the pair.
      state_->waiting.erase(it);
    }
    // First of the pair: the router has certainly handed the key out.
    state_->pool.markHandedOut(key_id_);
    waiting_ = true;
    state_->waiting[key_id_] = weak_from_this();
    auto self = shared_from_this();
    // Cancelling the first-message timer before re-arming it makes that handler complete with an
    // error, so only the pair timeout can fire from here on.
    timer_.cancel();
    timer_.expires_after(state_->options.pair_timeout);
    timer_.async_wait([self](std::error_code error) {
      if (error || self->done_) return;
      ++self->state_->stats.pair_timeouts;
      self->refuse("the other peer did not arrive in time");
    });
    // A peer sends nothing before it is paired: readable means gone (or
    // misbehaving); either way it ends.
    stream_->socket().async_wait(tcp::socket::wait_read, [self](std::error_code error) {
      if (error || self->done_) return;
      ++self->state_->stats.left_before_pairing;
      self->refuse("closed or sent data before the other peer arrived");
    });
  }

  std::shared_ptr<RelayServer::State> state_;
  std::shared_ptr<peer::MessageStream> stream_;
  asio::ip::address source_;
  asio::steady_timer timer_;
  uint32_t key_id_ = 0;
  std::string secret_;
  std::string public_key_;
  bool waiting_ = false;
  bool done_ = false;
};

}  // namespace

void RelayServer::State::pair(std::shared_ptr<PendingPeer> first, std::shared_ptr<PendingPeer> second) {
  // Both sockets leave their PendingPeers here, which marks both peers done so none of their
  // pending handlers act on the moved sockets.
  auto session = std::make_shared<Session>(shared_from_this(), first->takeSocket(), first->source(),
                                           second->takeSocket(), second->source());
  ++stats.paired;
  // Expired entries are pruned on every pair, so the list stays bounded between sweeps.
  std::erase_if(sessions, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
  sessions.push_back(session);
  session->start();
}

void RelayServer::State::accept() {
  acceptor.async_accept([self = shared_from_this()](std::error_code error, tcp::socket socket) {
    if (self->stopped) return;
    if (error) {
      // Out of descriptors and the like: let the moment pass.
      LOG(WARNING) << "Relay: accept failed: " << error.message();
      // A failed accept is retried after 100 ms instead of at once, so a persistent failure such
      // as running out of descriptors does not spin the io thread.
      self->accept_timer.expires_after(std::chrono::milliseconds(100));
      return self->accept_timer.async_wait([self](std::error_code error) {
        if (!error && !self->stopped) self->accept();
      });
    }
    ++self->stats.accepted;
    std::error_code ec;
    const auto remote = socket.remote_endpoint(ec);
    // The peer disconnected before its address could be read; the socket is dropped without taking
    // a slot.
    if (ec) {
      self->accept();
      return;
    }
    const auto source = remote.address();
    // The relay-wide cap is checked before the per-source cap. A refused socket is closed when it
    // goes out of scope at the end of the handler.
    if (self->stats.open_connections >= self->options.max_connections) {
      ++self->stats.refused_total_cap;
      LOG(WARNING) << "Relay: refused a connection from " << describe(source) << ": relay full";
    } else if (self->per_source[source] >= self->options.connections_per_source) {
      ++self->stats.refused_source_cap;
      LOG(WARNING) << "Relay: refused a connection from " << describe(source) << ": too many from this address";
    } else {
      ++self->per_source[source];
      ++self->stats.open_connections;
      socket.set_option(tcp::no_delay(true), ec);
      auto pending = std::make_shared<PendingPeer>(self, std::move(socket), source);
      // Pruning happens once every 64 additions after the list passes 64 entries, e.g. at sizes
      // 128, 192 and so on, rather than scanning the list on every accept.
      if (self->pending_peers.size() > 64 && self->pending_peers.size() % 64 == 0) {
        std::erase_if(self->pending_peers, [](const std::weak_ptr<PendingPeer>& weak) { return weak.expired(); });
      }
      self->pending_peers.push_back(pending);
      pending->start();
    }
    // The operator[] read in the per-source check inserts a zero entry for a refused source; this
    // removes it again.
    if (self->per_source.count(source) && self->per_source[source] == 0) self->per_source.erase(source);
    self->accept();
  });
}

void RelayServer::State::sweep() {
  // Every 5 s: expire keys that were handed out but never used in time, and prune dead weak
  // pointers from both lists.
  sweep_timer.expires_after(std::chrono::seconds(5));
  sweep_timer.async_wait([self = shared_from_this()](std::error_code error) {
    if (error || self->stopped) return;
    self->pool.expire(self->options.handed_out_key_lifetime);
    std::erase_if(self->pending_peers, [](const std::weak_ptr<PendingPeer>& weak) { return weak.expired(); });
    std::erase_if(self->sessions, [](const std::weak_ptr<Session>& weak) { return weak.expired(); });
    self->sweep();
  });
}

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {}

RelayServer::~RelayServer() {
  // Ends every connection if the owner never called stop().
  if (!state_->stopped) stop();
}

std::error_code RelayServer::start() {
  // Each step runs only if every step before it succeeded; the first error is returned and nothing
  // starts.
  std::error_code error;
  auto& acceptor = state_->acceptor;
  acceptor.open(state_->options.listen.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(state_->options.listen, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return error;
  state_->accept();
  state_->sweep();
  if (state_->options.router) {
    state_->router_link =
        std::make_shared<RouterLink>(state_->io, state_->options, port(), &state_->pool, &state_->stats);
    state_->router_link->start();
  }
  LOG(INFO) << "Relay: serving peers on " << state_->options.listen.address().to_string() << ":" << port();
  return {};
}

void RelayServer::stop() {
  auto& state = *state_;
  // |stopped| is set first so that the accept handler, which completes with an abort once the
  // acceptor closes, does not re-arm.
  state.stopped = true;
  std::error_code ignored;
  state.acceptor.close(ignored);
  state.sweep_timer.cancel();
  state.accept_timer.cancel();
  if (state.router_link) state.router_link->stop();
  for (auto& weak : state.pending_peers) {
    if (auto pending = weak.lock()) pending->end();
  }
  for (auto& weak : state.sessions) {
    if (auto session = weak.lock()) session->close();
  }
}

uint16_t RelayServer::port() const {
  std::error_code ignored;
  // If the acceptor is not bound, local_endpoint fails and this returns 0.
  return state_->acceptor.local_endpoint(ignored).port();
}

std::vector<proto::RelayKey> RelayServer::addKeys(std::size_t count) { return state_->pool.generate(count); }

const RelayStats& RelayServer::stats() const { return state_->stats; }

}  // namespace server
