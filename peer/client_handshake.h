// The controlling client's side of the peer handshake (see
// handshake_messages.h for the sequence and the keys). Transport-free: the
// caller sends the frames each call returns and feeds every frame body from
// the host to onFrame() until the status leaves kInProgress.
//
// With a password the client identifies by SRP-6a as the PC's connection
// code; with an empty password it asks for IDENTIFY_ANONYMOUS, which the host
// allows only when it needs no password. Anonymous sessions are encrypted
// with X25519 keys that nothing authenticates, so a relay could sit in the
// middle of one unnoticed.
//
// One thread at a time (the connection's I/O thread); owned by the
// connection, which takes the channel when the status is kDone.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "peer/crypto.h"
#include "peer/handshake_messages.h"
#include "peer/secure_channel.h"
#include "proto/key_exchange.pb.h"

namespace peer {

class ClientHandshake {
 public:
  struct Options {
    std::string connection_code;  // the host PC's code: the SRP user name
    std::string password;         // empty: anonymous
    // Bit set of proto::Encryption values the client accepts.
    uint32_t encryptions = proto::ENCRYPTION_CHACHA20_POLY1305 | proto::ENCRYPTION_AES256_GCM;
    std::string connect_info;         // ClientRequest.connect_info
    proto::SessionResponse response;  // its session_type is the one asked for
  };

  explicit ClientHandshake(Options options);
  ~ClientHandshake();

  // The first flight.
  HandshakeStep start();
  // One frame body from the host.
  HandshakeStep onFrame(std::string_view body);

  HandshakeStatus status() const { return status_; }
  HandshakeError error() const { return error_; }
  // From a refusal: attempts left before a lockout, seconds until a retry
  // (-1 when the host did not say).
  int attemptsLeft() const { return attempts_left_; }
  int retryAfterSeconds() const { return retry_after_seconds_; }

  // Valid once the status is kDone.
  const proto::ServerRequest& serverRequest() const { return server_request_; }
  proto::Encryption encryption() const { return encryption_; }
  // The channel for the session, once; null before kDone.
  std::unique_ptr<SecureChannel> takeChannel();

 private:
  enum class State { kIdle, kAwaitServerHello, kAwaitSrpServerKeyExchange, kAwaitVerifyResult, kAwaitRequest, kEnd };

  HandshakeStep fail(HandshakeError error, const char* why);
  HandshakeStep onServerHello(std::string_view body);
  HandshakeStep onSrpServerKeyExchange(std::string_view body);
  HandshakeStep onVerifyResult(std::string_view body);
  HandshakeStep onServerRequest(std::string_view body);
  // Derives the keys from |srp_key| and the X25519 secret over the
  // transcript so far and appends the ClientVerifyInfo frame to |*step|.
  bool proveKey(std::string_view srp_key, HandshakeStep* step);
  HandshakeStep refusal(const VerifyResult& result);

  Options options_;
  bool anonymous_;
  State state_ = State::kIdle;
  HandshakeStatus status_ = HandshakeStatus::kInProgress;
  HandshakeError error_ = HandshakeError::kNone;
  int attempts_left_ = -1;
  int retry_after_seconds_ = -1;
  std::unique_ptr<X25519KeyPair> ephemeral_;
  std::string x25519_secret_;
  Transcript transcript_;
  SessionKeys keys_;
  std::string expected_host_proof_;
  proto::Encryption encryption_ = proto::ENCRYPTION_UNKNOWN;
  std::unique_ptr<SecureChannel> channel_;
  proto::ServerRequest server_request_;
};

}  // namespace peer
