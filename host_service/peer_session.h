// One controller's session on this PC, over a stream that reaches the
// controller (the relay's paired connection): runs the host side of the peer
// handshake (peer/host_handshake.h), then the encrypted channel, and waits
// for the decision of the session manager (the local user's consent).
//
// Until admit() the session takes no input from the controller: data frames
// that arrive before are dropped, so a controller cannot act before the local
// user agreed. While it waits it sends keep-alive frames so the relay and the
// controller see a live session (the user may take a minute).
//
// The host tells the controller where its session stands with one JSON text
// per data frame: {"state":"waitConsent"}, {"state":"admitted"},
// {"state":"refused","reason":...} or {"state":"ended","reason":...}.
//
// Thread: the service's I/O thread; every call and every delegate call on
// it. Owner: the SessionManager holds it by shared pointer (its pending I/O
// holds more references); after close() the delegate is never called again.
#pragma once

#include <array>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "peer/framing.h"
#include "peer/host_handshake.h"
#include "peer/login_throttle.h"
#include "peer/secure_channel.h"

namespace hostsvc {

class PeerSession : public std::enable_shared_from_this<PeerSession> {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // The handshake is done: the controller knew the password (or none was
    // needed) and its session request is in clientRequest().
    virtual void onPeerAuthenticated(PeerSession* session) = 0;
    // The session is over (the handshake failed, the controller left, the
    // channel broke). |error| is the handshake's error when it never got done.
    virtual void onPeerEnded(PeerSession* session, peer::HandshakeError error, const std::string& why) = 0;
  };

  PeerSession(uint32_t id, asio::ip::tcp::socket socket, peer::HostHandshake::Options options,
              peer::LoginThrottle* throttle, std::chrono::milliseconds keepAliveInterval, Delegate* delegate);
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  void start();
  uint32_t id() const { return id_; }
  bool authenticated() const { return channel_ != nullptr; }
  bool anonymous() const { return handshake_ && handshake_->anonymous(); }
  const proto::ClientRequest& clientRequest() const { return clientRequest_; }

  // Tells the controller it waits for the local user.
  void waitForConsent();
  // The local user agreed (or no consent is asked): input is taken from now.
  void admit();
  bool inputAllowed() const { return inputAllowed_; }
  // Tells the controller why it is out, then closes once that is written.
  // The delegate is not called.
  void refuse(const std::string& reason);
  void end(const std::string& reason) { refuse(reason); }
  // Closes at once; the delegate is not called.
  void close();

 private:
  void readMore();
  void onBytes(std::size_t size);
  void onHandshakeFrame(const std::string& body);
  void onChannelFrame(const std::string& body);
  void sendState(const std::string& state, const std::string& reason = {});
  void queueFrame(const std::string& body);
  void writeNext();
  void armKeepAlive();
  void finish(peer::HandshakeError error, const std::string& why);

  uint32_t id_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer keepAlive_;
  std::chrono::milliseconds keepAliveInterval_;
  Delegate* delegate_;
  std::unique_ptr<peer::HostHandshake> handshake_;
  std::unique_ptr<peer::SecureChannel> channel_;
  proto::ClientRequest clientRequest_;
  peer::FrameReader reader_;
  std::array<char, 16 * 1024> readBuffer_{};
  std::deque<std::string> writes_;
  bool closeAfterWrites_ = false;
  bool inputAllowed_ = false;
  uint64_t droppedBeforeConsent_ = 0;
};

}  // namespace hostsvc
