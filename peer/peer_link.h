// Runs one side of the peer handshake and then the encrypted channel over a
// connected asio TCP socket (typically the one a RelayClient hands over once
// the relay has paired the peers). Asynchronous on the socket's io_context;
// no thread of its own, so one io_context thread can carry many links.
//
// Timing: the handshake must finish within Timing::handshake; afterwards each
// side sends a keep-alive frame when it has sent nothing for
// Timing::keep_alive, and closes when it has received nothing (data or
// keep-alive) for Timing::idle. So a session that waits for the local user's
// consent (up to a minute) stays open as long as both peers are there.
//
// Thread: the io_context's thread; every call and every Listener call on it.
// Owner: the caller holds the shared_ptr; pending operations hold it too, so
// the link lives until close() (or a failure) has run its handlers down. The
// Listener is borrowed and must outlive the link or call close() first.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "peer/client_handshake.h"
#include "peer/framing.h"
#include "peer/host_handshake.h"
#include "peer/secure_channel.h"

namespace peer {

struct PeerLinkTiming {
  std::chrono::milliseconds handshake{30000};
  std::chrono::milliseconds keep_alive{15000};
  std::chrono::milliseconds idle{45000};
  // How long a closing link waits for its last frames (a refusal, a
  // closeAfterFlush()) to be written: a peer that stops reading cannot hold
  // the socket open beyond it.
  std::chrono::milliseconds flush{5000};
};

class PeerLink : public std::enable_shared_from_this<PeerLink> {
 public:
  using Timing = PeerLinkTiming;

  class Listener {
   public:
    virtual ~Listener() = default;
    // The handshake finished; the link's clientHandshake()/hostHandshake()
    // tells what was agreed. Messages may be sent from here on.
    virtual void onLinkOpened(PeerLink* link) = 0;
    virtual void onLinkMessage(PeerLink* link, std::string payload) = 0;
    // Called once, at the end, whatever the reason (not after close()).
    // |reason| is a short text for a log line.
    virtual void onLinkClosed(PeerLink* link, const std::string& reason) = 0;
  };

  static std::shared_ptr<PeerLink> startClient(asio::ip::tcp::socket socket, ClientHandshake::Options options,
                                               Listener* listener, Timing timing = {});
  static std::shared_ptr<PeerLink> startHost(asio::ip::tcp::socket socket, HostHandshake::Options options,
                                             LoginThrottle* throttle, Listener* listener, Timing timing = {});
  ~PeerLink();

  // Seals and queues |payload| (at most kMaxChannelPayload bytes); false
  // before the link is open or after it closed.
  bool send(std::string_view payload);
  // Ends the link without calling the listener; frames still queued are
  // dropped.
  void close();
  // Ends the link without calling the listener once the frames queued so far
  // are written, so a last message sent just before (why the peer is turned
  // away) reaches it; gives up and closes after Timing::flush. Nothing is
  // sent or taken from the peer meanwhile.
  void closeAfterFlush();

  bool open() const { return channel_ != nullptr && !closed_; }
  // Bytes queued on the link and not yet handed to the socket in full (the
  // frame being written counts whole): what a sender that must not outrun
  // the peer (video) watches before it produces more.
  std::size_t pendingWriteBytes() const { return queued_bytes_; }
  // One of the two is set, for the side this link plays.
  const ClientHandshake* clientHandshake() const { return client_.get(); }
  const HostHandshake* hostHandshake() const { return host_.get(); }

 private:
  PeerLink(asio::ip::tcp::socket socket, Listener* listener, Timing timing);
  void begin(HandshakeStep first);
  void readMore();
  void onFrame(const std::string& body);
  void onHandshakeStep(HandshakeStep step);
  void queue(std::string frame_body);
  void writeNext();
  void armKeepAlive();
  void armIdle(std::chrono::milliseconds after);
  void flushThenClose();
  void fail(const std::string& reason);

  asio::ip::tcp::socket socket_;
  Listener* listener_;
  Timing timing_;
  std::unique_ptr<ClientHandshake> client_;
  std::unique_ptr<HostHandshake> host_;
  std::unique_ptr<SecureChannel> channel_;
  FrameReader reader_{kMaxHandshakeFrame};
  std::array<char, 64 * 1024> read_buffer_{};
  std::deque<std::string> writes_;
  std::size_t queued_bytes_ = 0;  // the sizes in writes_
  asio::steady_timer keep_alive_timer_;
  asio::steady_timer idle_timer_;
  bool closed_ = false;
};

}  // namespace peer
