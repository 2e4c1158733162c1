// What the client and host handshakes share: the frame kinds, the encoding of
// a handshake message on a frame, the key schedule, the proofs and the JSON
// of the verification messages.
//
// Sequence (C = the controlling client, H = the host; each line one flight):
//   C→H  ClientHello{encryption bit set, identify, public_key = C's X25519,
//        iv = 16 random bytes}, SrpIdentify{username = the PC's connection code}
//   H→C  ServerHello{encryption chosen, iv = H's X25519 public key},
//        SrpServerKeyExchange{N, g, salt (fresh per session), B}
//   C→H  SrpClientKeyExchange{A}, ClientVerifyInfo{"proof"}
//   H→C  ServerVerifyResult{"result":"ok","proof"}, then sealed: ServerRequest
//   C→H  sealed: ClientRequest
// IDENTIFY_ANONYMOUS drops SrpIdentify and both SRP key exchanges.
//
// Keys: HKDF-SHA256 with ikm = SRP key | X25519 secret (the X25519 secret
// alone when anonymous), salt = SHA-256 of the transcript up to the client's
// key exchange (ServerHello when anonymous), giving the two channel keys and
// the two confirmation keys. The client proves with HMAC(client confirm key,
// that hash); the host with HMAC(host confirm key, the hash of the transcript
// that also holds ClientVerifyInfo). A relay that swaps X25519 keys or edits
// any message changes the transcript or the secret, so neither proof holds.
//
// Each frame body is a kind byte followed by the protobuf encoding; after the
// proofs the challenge and response travel as SecureChannel frames.
//
// Stateless helpers; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message_lite.h>

namespace Botan {
class DL_Group;
}

namespace peer {

// Handshake frames are small; anything larger is refused before parsing.
inline constexpr size_t kMaxHandshakeFrame = 16 * 1024;

enum class HandshakeKind : uint8_t {
  kClientHello = 1,
  kServerHello = 2,
  kSrpIdentify = 3,
  kSrpServerKeyExchange = 4,
  kSrpClientKeyExchange = 5,
  kClientVerifyInfo = 6,
  kServerVerifyResult = 7,
};

enum class HandshakeStatus { kInProgress, kDone, kFailed };

enum class HandshakeError {
  kNone,
  kMalformed,             // garbage, a message out of order, oversize, bad values
  kWrongPassword,         // the host did not accept the password (or a relay edited the exchange)
  kLocked,                // too many wrong passwords: retry later
  kPasswordRequired,      // anonymous asked of a host that needs the password
  kUnsupported,           // no common encryption or identification
  kPeerNotAuthenticated,  // the other side's proof failed (a relay in the middle)
  kSessionTypeRefused,    // the session type asked for is not offered
  kInternal,              // the crypto library failed
};
const char* describeHandshakeError(HandshakeError error);

// What one call into a handshake produced: frame bodies to send in order (to
// be framed with appendFrame), and where the handshake stands.
struct HandshakeStep {
  std::vector<std::string> frames;
  HandshakeStatus status = HandshakeStatus::kInProgress;
};

// The group and hash every session uses (RFC 5054, 3072 bits, SHA-256).
const Botan::DL_Group& srpGroup();
inline constexpr const char* kSrpHash = "SHA-256";
inline constexpr size_t kSrpSaltSize = 32;
inline constexpr size_t kSrpMaxNumberSize = 384;  // 3072 bits

// Kind byte + serialised message.
std::string encodeHandshake(HandshakeKind kind, const google::protobuf::MessageLite& message);
// The kind byte of |body|, or 0 when empty.
uint8_t frameKind(std::string_view body);
// Parses |body| as |kind|; false for another kind or a bad encoding.
bool decodeHandshake(std::string_view body, HandshakeKind kind, google::protobuf::MessageLite* message);

struct SessionKeys {
  std::string client_to_host;
  std::string host_to_client;
  std::string client_confirm;
  std::string host_confirm;
  bool ok() const { return !client_to_host.empty(); }
};
// Empty keys when HKDF fails.
SessionKeys deriveSessionKeys(std::string_view srp_key, std::string_view x25519_secret,
                              std::string_view transcript_hash);

// The verification JSON texts.
std::string clientVerifyJson(std::string_view proof);
// The proof of a ClientVerifyInfo text; empty when it has none or is malformed.
std::string proofFromJson(std::string_view json);

struct VerifyResult {
  std::string result;  // "ok", "wrongPassword", "locked", "passwordRequired", "unsupported"
  std::string proof;   // with "ok"
  int attempts_left = -1;
  int retry_after_seconds = -1;
};
std::string verifyResultJson(const VerifyResult& result);
// False when |json| is malformed or has no "result".
bool parseVerifyResult(std::string_view json, VerifyResult* out);

}  // namespace peer
