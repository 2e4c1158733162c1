// The host's side of the peer handshake (see handshake_messages.h for the
// sequence and the keys). Transport-free: the caller feeds every frame body
// from the client to onFrame() and sends the frames each call returns, until
// the status leaves kInProgress; a kFailed step may still carry one last frame
// (the refusal) to send before closing.
//
// The SRP verifier is made from the window's password and this PC's
// connection code with a fresh salt for each session, so nothing about the
// password is stored or sent. Wrong passwords are counted in the borrowed
// LoginThrottle; while it is locked the host answers "locked" without running
// SRP or looking at a proof. Anonymous clients are let in only when the
// options say no password is needed; their channel is encrypted but, with
// nothing to authenticate the X25519 keys, a relay could sit in the middle.
//
// One thread at a time (the host's I/O thread); owned by the connection,
// which takes the channel when the status is kDone.
#pragma once

#include <botan/srp6.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/crypto.h"
#include "peer/handshake_messages.h"
#include "peer/login_throttle.h"
#include "peer/secure_channel.h"
#include "proto/key_exchange.pb.h"

namespace peer {

class HostHandshake {
 public:
  struct Options {
    std::string connection_code;  // this PC's code: the SRP user name
    std::string password;         // the window's password
    bool password_required = true;
    // The encryptions the host accepts, best first.
    std::vector<proto::Encryption> preference = {proto::ENCRYPTION_AES256_GCM, proto::ENCRYPTION_CHACHA20_POLY1305};
    std::string server_info;            // ServerRequest.server_info
    proto::SessionChallenge challenge;  // its session_types are the ones offered
  };

  // |throttle| may be null (no accounting), else it outlives the handshake.
  HostHandshake(Options options, LoginThrottle* throttle);
  ~HostHandshake();

  // One frame body from the client.
  HandshakeStep onFrame(std::string_view body);

  HandshakeStatus status() const { return status_; }
  HandshakeError error() const { return error_; }
  bool anonymous() const { return anonymous_; }

  // Valid once the status is kDone.
  const proto::ClientRequest& clientRequest() const { return client_request_; }
  proto::Encryption encryption() const { return encryption_; }
  std::unique_ptr<SecureChannel> takeChannel();

 private:
  enum class State { kAwaitHello, kAwaitIdentify, kAwaitClientKeyExchange, kAwaitClientProof, kAwaitRequest, kEnd };

  HandshakeStep fail(HandshakeError error, const char* why);
  HandshakeStep refuse(HandshakeError error, const VerifyResult& result, const char* why);
  HandshakeStep onHello(std::string_view body);
  HandshakeStep onIdentify(std::string_view body);
  HandshakeStep onClientKeyExchange(std::string_view body);
  HandshakeStep onClientProof(std::string_view body);
  HandshakeStep onRequest(std::string_view body);
  HandshakeStep lockedRefusal(int retry_after);
  bool deriveKeys(std::string_view srp_key);

  Options options_;
  LoginThrottle* throttle_;
  State state_ = State::kAwaitHello;
  HandshakeStatus status_ = HandshakeStatus::kInProgress;
  HandshakeError error_ = HandshakeError::kNone;
  bool anonymous_ = false;
  proto::Encryption encryption_ = proto::ENCRYPTION_UNKNOWN;
  std::string client_public_;
  std::unique_ptr<X25519KeyPair> ephemeral_;
  std::string x25519_secret_;
  Botan::SRP6_Server_Session srp_;
  Transcript transcript_;
  SessionKeys keys_;
  std::string key_hash_;
  std::unique_ptr<SecureChannel> channel_;
  proto::ClientRequest client_request_;
};

}  // namespace peer
