/*
 * Runs the host side of the peer handshake as a state machine fed one frame body at a time through
 * onFrame, which dispatches on state_ to the handler for the expected message. Each handler
 * validates its message, adds it to transcript_, and either advances state_ and returns frames to
 * send, or ends the handshake through fail() or refuse(). Keys are derived once the transcript
 * reaches the client's key exchange, or ServerHello when anonymous; after the client's proof
 * matches, a SecureChannel seals ServerRequest and opens ClientRequest. takeChannel() yields the
 * channel only after kDone.
 */
#include "peer/host_handshake.h"

#include <botan/bigint.h>
#include <botan/dl_group.h>
#include <botan/system_rng.h>

#include "base/logging.h"

namespace peer {

namespace {

constexpr size_t kMaxUsername = 64;
constexpr size_t kMaxClientNonce = 64;

VerifyResult named(const char* result) {
  VerifyResult verdict;
  verdict.result = result;
  return verdict;
}

// value & (value - 1) clears the lowest set bit: 4 & 3 = 0 passes, 6 & 5 = 4 fails.
bool singleBit(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string bytesOf(const Botan::BigInt& number) {
  // Botan writes the number big-endian without leading zero bytes, so the length follows the
  // value.
  const auto bytes = Botan::BigInt::encode(number);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

HostHandshake::HostHandshake(Options options, LoginThrottle* throttle)
    : options_(std::move(options)), throttle_(throttle) {}

HostHandshake::~HostHandshake() = default;

HandshakeStep HostHandshake::fail(HandshakeError error, const char* why) {
  LOG(WARNING) << "Peer handshake (host) failed: " << describeHandshakeError(error) << " (" << why << ")";
  state_ = State::kEnd;
  status_ = HandshakeStatus::kFailed;
  error_ = error;
  // Dropping the channel keeps keys of a failed handshake out of reach; the kFailed status makes
  // every later onFrame return at once.
  channel_.reset();
  HandshakeStep step;
  step.status = status_;
  return step;
}

HandshakeStep HostHandshake::refuse(HandshakeError error, const VerifyResult& result, const char* why) {
  // A refusal is a failure that also tells the client why, in one unsealed ServerVerifyResult
  // frame.
  HandshakeStep step = fail(error, why);
  proto::ServerVerifyResult message;
  message.set_verify_result_json(verifyResultJson(result));
  step.frames.push_back(encodeHandshake(HandshakeKind::kServerVerifyResult, message));
  return step;
}

HandshakeStep HostHandshake::lockedRefusal(int retry_after) {
  VerifyResult result;
  result.result = "locked";
  result.retry_after_seconds = retry_after;
  return refuse(HandshakeError::kLocked, result, "locked");
}

HandshakeStep HostHandshake::onFrame(std::string_view body) {
  if (status_ != HandshakeStatus::kInProgress) {
    HandshakeStep step;
    step.status = status_;
    return step;
  }
  if (body.size() > kMaxHandshakeFrame) return fail(HandshakeError::kMalformed, "frame too large");
  switch (state_) {
    case State::kAwaitHello:
      return onHello(body);
    case State::kAwaitIdentify:
      return onIdentify(body);
    case State::kAwaitClientKeyExchange:
      return onClientKeyExchange(body);
    case State::kAwaitClientProof:
      return onClientProof(body);
    case State::kAwaitRequest:
      return onRequest(body);
    case State::kEnd:
      break;
  }
  return fail(HandshakeError::kMalformed, "frame after the end");
}

HandshakeStep HostHandshake::onHello(std::string_view body) {
  proto::ClientHello hello;
  if (!decodeHandshake(body, HandshakeKind::kClientHello, &hello) || hello.iv().size() > kMaxClientNonce ||
      hello.public_key().size() != kX25519KeySize) {
    return fail(HandshakeError::kMalformed, "client hello");
  }
  if (hello.identify() != proto::IDENTIFY_SRP && hello.identify() != proto::IDENTIFY_ANONYMOUS) {
    return refuse(HandshakeError::kUnsupported, named("unsupported"), "identification");
  }
  anonymous_ = hello.identify() == proto::IDENTIFY_ANONYMOUS;
  // Anonymous sessions skip SRP, so a host that demands the password refuses them, and a host
  // without a password cannot run SRP at all.
  if (anonymous_ && options_.password_required) {
    return refuse(HandshakeError::kPasswordRequired, named("passwordRequired"), "anonymous client");
  }
  if (!anonymous_ && options_.password.empty())
    return refuse(HandshakeError::kUnsupported, named("unsupported"), "no password");
  // Checked first, so a locked host refuses without generating keys or a verifier.
  if (!anonymous_ && throttle_) {
    if (const int wait = throttle_->retryAfterSeconds(); wait > 0) return lockedRefusal(wait);
  }
  // The host's order wins: the first single-bit preference the client's mask also holds is chosen,
  // e.g. mask 0b110 with preference {4, 2} picks 4.
  for (const auto candidate : options_.preference) {
    if ((hello.encryption() & static_cast<uint32_t>(candidate)) != 0 && singleBit(candidate)) {
      encryption_ = candidate;
      break;
    }
  }
  if (encryption_ == proto::ENCRYPTION_UNKNOWN) {
    return refuse(HandshakeError::kUnsupported, named("unsupported"), "no common encryption");
  }
  ephemeral_ = X25519KeyPair::generate();
  if (!ephemeral_ || !transcript_.ok()) return fail(HandshakeError::kInternal, "key generation");
  x25519_secret_ = ephemeral_->agree(hello.public_key());
  // An X25519 value agree() refuses counts as a malformed hello.
  if (x25519_secret_.empty()) return fail(HandshakeError::kMalformed, "client public key");
  // Added only after every check passed, so the transcript starts with the exact bytes the client
  // sent.
  transcript_.add(body);

  if (!anonymous_) {
    state_ = State::kAwaitIdentify;
    // In SRP mode ServerHello waits for SrpIdentify so it leaves with the server key exchange in
    // one flight.
    return {};
  }
  proto::ServerHello reply;
  reply.set_encryption(encryption_);
  reply.set_iv(ephemeral_->publicKey());
  HandshakeStep step;
  step.frames.push_back(encodeHandshake(HandshakeKind::kServerHello, reply));
  transcript_.add(step.frames.back());
  // Anonymous keys use an empty SRP key and the hash through ServerHello; the client's proof is
  // next.
  if (!deriveKeys({})) return fail(HandshakeError::kInternal, "key derivation");
  state_ = State::kAwaitClientProof;
  return step;
}

HandshakeStep HostHandshake::onIdentify(std::string_view body) {
  proto::SrpIdentify identify;
  if (!decodeHandshake(body, HandshakeKind::kSrpIdentify, &identify) || identify.username().size() > kMaxUsername) {
    return fail(HandshakeError::kMalformed, "identify");
  }
  transcript_.add(body);
  // The verifier is always made for this PC's own code: a client naming
  // another code simply fails the proof, like a wrong password.
  const auto& group = srpGroup();
  // The salt is fresh per session and the verifier is rebuilt from it below, so each session gets
  // a new salt and B.
  const std::string salt_text = randomBytes(kSrpSaltSize);
  if (salt_text.empty()) return fail(HandshakeError::kInternal, "salt");
  proto::SrpServerKeyExchange exchange;
  try {
    const std::vector<uint8_t> salt(salt_text.begin(), salt_text.end());
    const Botan::BigInt verifier =
        Botan::generate_srp6_verifier(options_.connection_code, options_.password, salt, group, kSrpHash);
    // step1 keeps the host's secret inside srp_ for step2, so srp_ must outlive this call until
    // the client's A arrives.
    const Botan::BigInt b = srp_.step1(verifier, group, kSrpHash, group.exponent_bits(), Botan::system_rng());
    exchange.set_number(bytesOf(group.get_p()));
    exchange.set_generator(bytesOf(group.get_g()));
    exchange.set_salt(salt_text);
    exchange.set_b(bytesOf(b));
  } catch (const std::exception&) {
    return fail(HandshakeError::kInternal, "SRP set-up");
  }
  proto::ServerHello hello;
  hello.set_encryption(encryption_);
  hello.set_iv(ephemeral_->publicKey());
  HandshakeStep step;
  step.frames.push_back(encodeHandshake(HandshakeKind::kServerHello, hello));
  step.frames.push_back(encodeHandshake(HandshakeKind::kSrpServerKeyExchange, exchange));
  // Both frames enter the transcript in send order, after SrpIdentify, matching what the client
  // hashes.
  for (const auto& frame : step.frames) transcript_.add(frame);
  state_ = State::kAwaitClientKeyExchange;
  return step;
}

HandshakeStep HostHandshake::onClientKeyExchange(std::string_view body) {
  proto::SrpClientKeyExchange exchange;
  if (!decodeHandshake(body, HandshakeKind::kSrpClientKeyExchange, &exchange) || exchange.a().empty() ||
      exchange.a().size() > kSrpMaxNumberSize) {
    return fail(HandshakeError::kMalformed, "client key exchange");
  }
  transcript_.add(body);
  std::string srp_key;
  try {
    // A is read as an unsigned big-endian number of at most 384 bytes.
    const Botan::BigInt a(reinterpret_cast<const uint8_t*>(exchange.a().data()), exchange.a().size());
    const Botan::SymmetricKey key = srp_.step2(a);
    srp_key.assign(key.begin(), key.end());
  } catch (const std::exception&) {
    // Botan refuses an A of 0 mod N, which would fix the key.
    return fail(HandshakeError::kMalformed, "client SRP value");
  }
  // The transcript now ends with the client's key exchange; its hash is the HKDF salt and what the
  // client's proof covers.
  if (!deriveKeys(srp_key)) return fail(HandshakeError::kInternal, "key derivation");
  state_ = State::kAwaitClientProof;
  return {};
}

bool HostHandshake::deriveKeys(std::string_view srp_key) {
  key_hash_ = transcript_.digest();
  if (key_hash_.empty()) return false;
  keys_ = deriveSessionKeys(srp_key, x25519_secret_, key_hash_);
  return keys_.ok();
}

HandshakeStep HostHandshake::onClientProof(std::string_view body) {
  proto::ClientVerifyInfo info;
  if (!decodeHandshake(body, HandshakeKind::kClientVerifyInfo, &info))
    return fail(HandshakeError::kMalformed, "verify");
  const std::string proof = proofFromJson(info.verify_info_json());
  if (proof.empty()) return fail(HandshakeError::kMalformed, "verify info");
  // Attempts that began before a lockout are judged by it too, without
  // looking at their proof.
  if (!anonymous_ && throttle_) {
    if (const int wait = throttle_->retryAfterSeconds(); wait > 0) return lockedRefusal(wait);
  }
  // constantTimeEqual keeps timing from revealing how many leading bytes of the proof matched.
  const std::string expected = hmacSha256(keys_.client_confirm, key_hash_);
  if (expected.empty()) return fail(HandshakeError::kInternal, "proof");
  if (!constantTimeEqual(proof, expected)) {
    // Anonymous sessions have no password, so a mismatch is a failed peer proof and no attempt is
    // counted.
    if (anonymous_) return fail(HandshakeError::kPeerNotAuthenticated, "anonymous proof");
    VerifyResult result = named("wrongPassword");
    // recordFailure's count becomes attemptsLeft, or kMaxFailures with no throttle; at 0 the
    // lockout wait is added too.
    result.attempts_left = throttle_ ? throttle_->recordFailure() : LoginThrottle::kMaxFailures;
    if (result.attempts_left == 0 && throttle_) result.retry_after_seconds = throttle_->retryAfterSeconds();
    return refuse(HandshakeError::kWrongPassword, result, "client proof");
  }
  if (!anonymous_ && throttle_) throttle_->recordSuccess();
  // The proof joins the transcript only once it matches, so the host's proof also covers the
  // client's.
  transcript_.add(body);

  VerifyResult result = named("ok");
  result.proof = hmacSha256(keys_.host_confirm, transcript_.digest());
  // The channel must exist now because ServerRequest goes out sealed in the same flight as the
  // verdict.
  channel_ = std::make_unique<SecureChannel>(encryption_, keys_.host_to_client, keys_.client_to_host);
  if (result.proof.empty() || !channel_->ok()) return fail(HandshakeError::kInternal, "channel set-up");
  proto::ServerVerifyResult verdict;
  verdict.set_verify_result_json(verifyResultJson(result));

  proto::ServerRequest request;
  request.set_session_types(options_.challenge.session_types());
  request.set_server_info(options_.server_info);
  *request.mutable_session_challenge() = options_.challenge;
  HandshakeStep step;
  step.frames.push_back(encodeHandshake(HandshakeKind::kServerVerifyResult, verdict));
  step.frames.emplace_back();
  // The sealed request fills the slot emplace_back reserved; the verdict stays unsealed so the
  // client can read it first.
  if (!channel_->seal(request.SerializeAsString(), &step.frames.back())) return fail(HandshakeError::kInternal, "seal");
  state_ = State::kAwaitRequest;
  return step;
}

HandshakeStep HostHandshake::onRequest(std::string_view body) {
  std::string payload;
  const auto opened = channel_->open(body, &payload);
  // Keep-alives are accepted silently while the host waits for the request.
  if (opened == SecureChannel::OpenResult::kKeepAlive) return {};
  if (opened != SecureChannel::OpenResult::kData)
    return fail(HandshakeError::kMalformed, SecureChannel::describe(opened));
  if (!client_request_.ParseFromString(payload)) return fail(HandshakeError::kMalformed, "client request");
  const uint32_t asked = static_cast<uint32_t>(client_request_.session_type());
  // The client must name exactly one session type, and it must be among those the challenge
  // offers.
  if (!singleBit(asked) || (asked & options_.challenge.session_types()) == 0) {
    return fail(HandshakeError::kSessionTypeRefused, "not offered");
  }
  state_ = State::kEnd;
  status_ = HandshakeStatus::kDone;
  HandshakeStep step;
  step.status = status_;
  return step;
}

std::unique_ptr<SecureChannel> HostHandshake::takeChannel() {
  if (status_ != HandshakeStatus::kDone) return nullptr;
  // Moving out leaves channel_ null, so a second call returns null.
  return std::move(channel_);
}

}  // namespace peer
