/*
 * Holds what both handshake sides must encode alike: each frame body is one kind byte and a
 * protobuf message, verification messages carry JSON with base64 proofs, and deriveSessionKeys
 * turns the SRP key, the X25519 secret and a transcript hash into four 32-byte keys. The SRP group
 * is built once on first use and shared by every caller.
 */
#include "peer/handshake_messages.h"

#include <botan/base64.h>
#include <botan/dl_group.h>

#include "base/json.h"
#include "peer/crypto.h"

namespace peer {

namespace {

// Used as HKDF info, so derived keys are bound to this label; both sides must use the same text or
// their keys differ.
constexpr char kKeyLabel[] = "ZentriRemote peer session keys v1";
// Caps base64 text before decoding; 128 characters decode to at most 96 bytes, room for a 32-byte
// HMAC proof.
constexpr size_t kMaxProofText = 128;

}  // namespace

const char* describeHandshakeError(HandshakeError error) {
  switch (error) {
    case HandshakeError::kNone:
      return "none";
    case HandshakeError::kMalformed:
      return "malformed or unexpected message";
    case HandshakeError::kWrongPassword:
      return "wrong password";
    case HandshakeError::kLocked:
      return "locked after too many wrong passwords";
    case HandshakeError::kPasswordRequired:
      return "password required";
    case HandshakeError::kUnsupported:
      return "no common encryption or identification";
    case HandshakeError::kPeerNotAuthenticated:
      return "peer failed to prove the session key";
    case HandshakeError::kSessionTypeRefused:
      return "session type not offered";
    case HandshakeError::kInternal:
      return "crypto library failure";
  }
  return "unknown";
}

const Botan::DL_Group& srpGroup() {
  // A function-local static is built once, thread-safe since C++11, and every call returns the
  // same group.
  static const Botan::DL_Group group("modp/srp/3072");
  return group;
}

std::string encodeHandshake(HandshakeKind kind, const google::protobuf::MessageLite& message) {
  // The kind byte leads so frameKind and decodeHandshake can check it before touching the protobuf
  // bytes.
  std::string body(1, static_cast<char>(kind));
  message.AppendToString(&body);
  return body;
}

uint8_t frameKind(std::string_view body) { return body.empty() ? 0 : static_cast<uint8_t>(body[0]); }

bool decodeHandshake(std::string_view body, HandshakeKind kind, google::protobuf::MessageLite* message) {
  // A matching kind implies at least one byte, so body.size() - 1 cannot wrap.
  if (body.size() > kMaxHandshakeFrame || frameKind(body) != static_cast<uint8_t>(kind)) return false;
  return message->ParseFromArray(body.data() + 1, static_cast<int>(body.size() - 1));
}

SessionKeys deriveSessionKeys(std::string_view srp_key, std::string_view x25519_secret,
                              std::string_view transcript_hash) {
  std::string ikm;
  ikm.reserve(srp_key.size() + x25519_secret.size());
  // SRP key first, then the X25519 secret; when anonymous the SRP key is empty and ikm is just the
  // 32-byte secret.
  ikm.append(srp_key).append(x25519_secret);
  // The transcript hash is the salt and the label the info; 128 bytes are cut into four keys at
  // offsets 0, 32, 64 and 96.
  const std::string okm = hkdfSha256(ikm, transcript_hash, kKeyLabel, 4 * 32);
  SessionKeys keys;
  // A short result leaves every key empty, which SessionKeys::ok() reports as failure.
  if (okm.size() != 4 * 32) return keys;
  keys.client_to_host = okm.substr(0, 32);
  keys.host_to_client = okm.substr(32, 32);
  keys.client_confirm = okm.substr(64, 32);
  keys.host_confirm = okm.substr(96, 32);
  return keys;
}

namespace {

std::string encodeBase64(std::string_view bytes) {
  return Botan::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string decodeBase64(const std::string& text) {
  // Empty or over-long text yields empty, which callers read as no proof; text that is not base64
  // makes Botan throw, caught below.
  if (text.empty() || text.size() > kMaxProofText) return {};
  try {
    const auto bytes = Botan::base64_decode(text);
    return std::string(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string clientVerifyJson(std::string_view proof) {
  Json::Value value(Json::objectValue);
  value["proof"] = encodeBase64(proof);
  return base::writeCompactJson(value);
}

std::string proofFromJson(std::string_view json) {
  Json::Value value;
  if (!base::parseJson(json, &value)) return {};
  std::string text;
  if (!base::readJsonString(value, "proof", &text)) return {};
  return decodeBase64(text);
}

std::string verifyResultJson(const VerifyResult& result) {
  Json::Value value(Json::objectValue);
  value["result"] = result.result;
  if (!result.proof.empty()) value["proof"] = encodeBase64(result.proof);
  // Negative counts mean unset and are left out; parseVerifyResult keeps -1 for missing or
  // negative fields.
  if (result.attempts_left >= 0) value["attemptsLeft"] = result.attempts_left;
  if (result.retry_after_seconds >= 0) value["retryAfterSeconds"] = result.retry_after_seconds;
  return base::writeCompactJson(value);
}

bool parseVerifyResult(std::string_view json, VerifyResult* out) {
  Json::Value value;
  if (!base::parseJson(json, &value)) return false;
  VerifyResult result;
  if (!base::readJsonString(value, "result", &result.result) || result.result.empty()) return false;
  std::string proof;
  // An undecodable proof leaves result.proof empty instead of failing the parse; only a missing or
  // empty "result" fails.
  if (base::readJsonString(value, "proof", &proof)) result.proof = decodeBase64(proof);
  int32_t number = 0;
  if (base::readJsonInt(value, "attemptsLeft", &number) && number >= 0) result.attempts_left = number;
  if (base::readJsonInt(value, "retryAfterSeconds", &number) && number >= 0) result.retry_after_seconds = number;
  *out = std::move(result);
  return true;
}

}  // namespace peer
