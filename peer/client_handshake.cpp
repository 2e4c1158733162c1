/*
 * Runs the controlling client's side of the peer handshake as a state machine. start() sends the
 * hello frame, plus an SRP identify frame when a password is set. onFrame() then dispatches each
 * host frame by state_: the server hello, the SRP key exchange, the verify result and finally the
 * sealed server request. Every frame sent or accepted before the proofs is added to transcript_,
 * and proveKey() derives the session keys and both proofs from its digest. fail() ends the machine
 * at any step and drops the channel.
 */
#include "peer/client_handshake.h"

#include <botan/bigint.h>
#include <botan/dl_group.h>
#include <botan/srp6.h>
#include <botan/system_rng.h>

#include "base/logging.h"

namespace peer {

namespace {

// For example, 4 passes because 4 & 3 is 0, while 6 fails because 6 & 5 is 4; 0 fails outright.
bool singleBit(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

ClientHandshake::ClientHandshake(Options options)
    : options_(std::move(options)), anonymous_(options_.password.empty()) {}

ClientHandshake::~ClientHandshake() = default;

HandshakeStep ClientHandshake::fail(HandshakeError error, const char* why) {
  LOG(WARNING) << "Peer handshake (client) failed: " << describeHandshakeError(error) << " (" << why << ")";
  state_ = State::kEnd;
  status_ = HandshakeStatus::kFailed;
  error_ = error;
  // Dropping the channel here means takeChannel() returns null after any failure, even one that
  // comes after the verify result.
  channel_.reset();
  HandshakeStep step;
  step.status = status_;
  return step;
}

HandshakeStep ClientHandshake::start() {
  // A second call fails the handshake, so a started machine never sends its first flight twice.
  if (state_ != State::kIdle) return fail(HandshakeError::kMalformed, "started twice");
  ephemeral_ = X25519KeyPair::generate();
  const std::string nonce = randomBytes(16);
  // The transcript's own state is checked here too, because every later proof is computed from its
  // digest.
  if (!ephemeral_ || nonce.empty() || !transcript_.ok()) return fail(HandshakeError::kInternal, "key generation");

  HandshakeStep step;
  proto::ClientHello hello;
  hello.set_encryption(options_.encryptions);
  hello.set_identify(anonymous_ ? proto::IDENTIFY_ANONYMOUS : proto::IDENTIFY_SRP);
  hello.set_public_key(ephemeral_->publicKey());
  hello.set_iv(nonce);
  step.frames.push_back(encodeHandshake(HandshakeKind::kClientHello, hello));
  if (!anonymous_) {
    proto::SrpIdentify identify;
    identify.set_username(options_.connection_code);
    step.frames.push_back(encodeHandshake(HandshakeKind::kSrpIdentify, identify));
  }
  // Both outgoing frames enter the transcript in the order they are sent, so the digest covers the
  // hello and, on the SRP path, the identify frame.
  for (const auto& frame : step.frames) transcript_.add(frame);
  state_ = State::kAwaitServerHello;
  return step;
}

HandshakeStep ClientHandshake::onFrame(std::string_view body) {
  if (status_ != HandshakeStatus::kInProgress) {
    HandshakeStep step;
    step.status = status_;
    return step;
  }
  // Once the status has left kInProgress, the early return above answers with that status and no
  // frames, so frames that arrive late change nothing.
  if (body.size() > kMaxHandshakeFrame) return fail(HandshakeError::kMalformed, "frame too large");
  // The host may refuse at any of its turns before the proofs.
  if ((state_ == State::kAwaitServerHello || state_ == State::kAwaitSrpServerKeyExchange) &&
      frameKind(body) == static_cast<uint8_t>(HandshakeKind::kServerVerifyResult)) {
    // A refusal in these two states is decoded as a verify result; an "ok" result still fails
    // there, because onVerifyResult also checks state_.
    return onVerifyResult(body);
  }
  switch (state_) {
    case State::kAwaitServerHello:
      return onServerHello(body);
    case State::kAwaitSrpServerKeyExchange:
      return onSrpServerKeyExchange(body);
    case State::kAwaitVerifyResult:
      return onVerifyResult(body);
    case State::kAwaitRequest:
      return onServerRequest(body);
    case State::kIdle:
    case State::kEnd:
      break;
  }
  return fail(HandshakeError::kMalformed, "frame before start");
}

HandshakeStep ClientHandshake::onServerHello(std::string_view body) {
  proto::ServerHello hello;
  if (!decodeHandshake(body, HandshakeKind::kServerHello, &hello)) return fail(HandshakeError::kMalformed, "hello");
  const uint32_t chosen = static_cast<uint32_t>(hello.encryption());
  // The host must pick exactly one cipher that the client offered and that is one of the two
  // supported; for example, a reply naming both bits together is refused.
  if (!singleBit(chosen) || (chosen & options_.encryptions) == 0 ||
      (hello.encryption() != proto::ENCRYPTION_CHACHA20_POLY1305 &&
       hello.encryption() != proto::ENCRYPTION_AES256_GCM)) {
    return fail(HandshakeError::kUnsupported, "encryption not offered");
  }
  encryption_ = hello.encryption();
  // The host's public key is read from the hello's iv field, and an empty shared secret counts as
  // a bad key.
  x25519_secret_ = ephemeral_->agree(hello.iv());
  if (x25519_secret_.empty()) return fail(HandshakeError::kMalformed, "host public key");
  transcript_.add(body);
  if (!anonymous_) {
    state_ = State::kAwaitSrpServerKeyExchange;
    // On the SRP path this frame produces nothing to send; the client waits for the host's key
    // exchange.
    return {};
  }
  HandshakeStep step;
  // Anonymous keys come from the X25519 secret alone, with an empty SRP key.
  if (!proveKey({}, &step)) return fail(HandshakeError::kInternal, "key derivation");
  state_ = State::kAwaitVerifyResult;
  return step;
}

HandshakeStep ClientHandshake::onSrpServerKeyExchange(std::string_view body) {
  proto::SrpServerKeyExchange exchange;
  if (!decodeHandshake(body, HandshakeKind::kSrpServerKeyExchange, &exchange)) {
    return fail(HandshakeError::kMalformed, "server key exchange");
  }
  const auto& group = srpGroup();
  const auto& n = exchange.number();
  const auto& g = exchange.generator();
  // The bounds are checked before any big-number work; the salt must be 16 to 64 bytes and B must
  // not be empty.
  if (n.size() > kSrpMaxNumberSize || g.size() > kSrpMaxNumberSize || exchange.b().empty() ||
      exchange.b().size() > kSrpMaxNumberSize || exchange.salt().size() < 16 || exchange.salt().size() > 64) {
    return fail(HandshakeError::kMalformed, "server key exchange sizes");
  }
  // Only the one group is accepted: a host (or relay) naming a weaker one is
  // refused, not followed.
  if (Botan::BigInt(reinterpret_cast<const uint8_t*>(n.data()), n.size()) != group.get_p() ||
      Botan::BigInt(reinterpret_cast<const uint8_t*>(g.data()), g.size()) != group.get_g()) {
    return fail(HandshakeError::kUnsupported, "unknown SRP group");
  }
  transcript_.add(body);

  std::string srp_key;
  proto::SrpClientKeyExchange reply;
  try {
    const std::vector<uint8_t> salt(exchange.salt().begin(), exchange.salt().end());
    const Botan::BigInt b(reinterpret_cast<const uint8_t*>(exchange.b().data()), exchange.b().size());
    // The call returns the client's public value A, sent in the reply, together with the shared
    // SRP key that is fed to proveKey().
    auto [a, key] = Botan::srp6_client_agree(options_.connection_code, options_.password, group, kSrpHash, salt, b,
                                             group.exponent_bits(), Botan::system_rng());
    const auto a_bytes = Botan::BigInt::encode(a);
    reply.set_a(std::string(a_bytes.begin(), a_bytes.end()));
    srp_key.assign(key.begin(), key.end());
  } catch (const std::exception&) {
    // Botan refuses a B of 0 mod N and other values that would fix the key.
    return fail(HandshakeError::kMalformed, "server SRP value");
  }
  HandshakeStep step;
  step.frames.push_back(encodeHandshake(HandshakeKind::kSrpClientKeyExchange, reply));
  // The reply enters the transcript before proveKey() runs, so the client's proof also covers A.
  transcript_.add(step.frames.back());
  if (!proveKey(srp_key, &step)) return fail(HandshakeError::kInternal, "key derivation");
  state_ = State::kAwaitVerifyResult;
  return step;
}

bool ClientHandshake::proveKey(std::string_view srp_key, HandshakeStep* step) {
  // The digest covers everything exchanged so far; both the keys and the client's proof are bound
  // to it.
  const std::string hash = transcript_.digest();
  if (hash.empty()) return false;
  keys_ = deriveSessionKeys(srp_key, x25519_secret_, hash);
  if (!keys_.ok()) return false;
  const std::string proof = hmacSha256(keys_.client_confirm, hash);
  if (proof.empty()) return false;
  proto::ClientVerifyInfo info;
  info.set_verify_info_json(clientVerifyJson(proof));
  step->frames.push_back(encodeHandshake(HandshakeKind::kClientVerifyInfo, info));
  transcript_.add(step->frames.back());
  // The expected host proof is taken over the digest after the ClientVerifyInfo frame, so the host
  // must also have seen the client's proof.
  expected_host_proof_ = hmacSha256(keys_.host_confirm, transcript_.digest());
  return !expected_host_proof_.empty();
}

HandshakeStep ClientHandshake::refusal(const VerifyResult& result) {
  // The counters are stored before the mapping below, so attemptsLeft() and retryAfterSeconds()
  // can be read after any refusal.
  attempts_left_ = result.attempts_left;
  retry_after_seconds_ = result.retry_after_seconds;
  if (result.result == "wrongPassword") return fail(HandshakeError::kWrongPassword, "refused by the host");
  if (result.result == "locked") return fail(HandshakeError::kLocked, "refused by the host");
  if (result.result == "passwordRequired") return fail(HandshakeError::kPasswordRequired, "refused by the host");
  // Any result string not named above is reported as kUnsupported.
  return fail(HandshakeError::kUnsupported, "refused by the host");
}

HandshakeStep ClientHandshake::onVerifyResult(std::string_view body) {
  proto::ServerVerifyResult message;
  VerifyResult result;
  if (!decodeHandshake(body, HandshakeKind::kServerVerifyResult, &message) ||
      !parseVerifyResult(message.verify_result_json(), &result)) {
    return fail(HandshakeError::kMalformed, "verify result");
  }
  if (result.result != "ok") return refusal(result);
  // Only a proof made with our keys over our transcript lets the session on.
  if (state_ != State::kAwaitVerifyResult || !constantTimeEqual(result.proof, expected_host_proof_)) {
    return fail(HandshakeError::kPeerNotAuthenticated, "host proof");
  }
  // The channel is given separate keys for each direction, client to host and host to client.
  channel_ = std::make_unique<SecureChannel>(encryption_, keys_.client_to_host, keys_.host_to_client);
  if (!channel_->ok()) return fail(HandshakeError::kInternal, "channel set-up");
  state_ = State::kAwaitRequest;
  return {};
}

HandshakeStep ClientHandshake::onServerRequest(std::string_view body) {
  std::string payload;
  const auto opened = channel_->open(body, &payload);
  // A keep-alive leaves the state unchanged and sends nothing.
  if (opened == SecureChannel::OpenResult::kKeepAlive) return {};
  if (opened != SecureChannel::OpenResult::kData)
    return fail(HandshakeError::kMalformed, SecureChannel::describe(opened));
  if (!server_request_.ParseFromString(payload)) return fail(HandshakeError::kMalformed, "server request");
  const uint32_t wanted = options_.response.session_type();
  const uint32_t offered = server_request_.session_challenge().session_types();
  // The requested type must be a single bit that the host offered; for example, asking for 2 when
  // 5 is offered fails, because 2 & 5 is 0.
  if (!singleBit(wanted) || (wanted & offered) == 0) return fail(HandshakeError::kSessionTypeRefused, "not offered");

  proto::ClientRequest request;
  request.set_session_type(static_cast<proto::SessionType>(wanted));
  request.set_connect_info(options_.connect_info);
  *request.mutable_session_response() = options_.response;
  HandshakeStep step;
  step.frames.emplace_back();
  // The ClientRequest is sealed into the new frame's slot, so the frame that goes out is already
  // encrypted.
  if (!channel_->seal(request.SerializeAsString(), &step.frames.back())) {
    return fail(HandshakeError::kInternal, "seal");
  }
  state_ = State::kEnd;
  status_ = HandshakeStatus::kDone;
  step.status = status_;
  return step;
}

std::unique_ptr<SecureChannel> ClientHandshake::takeChannel() {
  if (status_ != HandshakeStatus::kDone) return nullptr;
  // Moving the channel out leaves channel_ null, so a second call returns null.
  return std::move(channel_);
}

}  // namespace peer
