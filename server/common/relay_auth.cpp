/*
 * Encodes, decodes and computes the three messages of the relay-router handshake. Each write
 * function prepends its four-byte tag. Each read function checks the tag and an exact or bounded
 * size before slicing out fields. routerProof, relayProof and proofsMatch produce and compare the
 * HMAC values the messages carry.
 */
#include "server/common/relay_auth.h"

#include <openssl/crypto.h>

#include "peer/crypto.h"

namespace server {

namespace {

constexpr std::string_view kHelloTag = "ZRH1";
constexpr std::string_view kChallengeTag = "ZRC1";
constexpr std::string_view kProofTag = "ZRP1";

std::string hmac(std::string_view secret, const std::string& data) { return peer::hmacSha256(secret, data); }

}  // namespace

std::string writeRelayHello(const RelayHello& hello) { return std::string(kHelloTag) + hello.nonce + hello.name; }

std::optional<RelayHello> readRelayHello(std::string_view body) {
  // A hello is 37 to 100 bytes: the tag, a 32-byte nonce, then a name of 1 to 64 bytes that is
  // whatever follows the nonce.
  if (body.size() <= kHelloTag.size() + kAuthNonceBytes ||
      body.size() > kHelloTag.size() + kAuthNonceBytes + kRelayNameMaxBytes || body.substr(0, 4) != kHelloTag) {
    return std::nullopt;
  }
  RelayHello hello;
  hello.nonce = body.substr(4, kAuthNonceBytes);
  hello.name = body.substr(4 + kAuthNonceBytes);
  for (char c : hello.name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;  // keeps log lines clean
  }
  return hello;
}

std::string writeRouterChallenge(const RouterChallenge& challenge) {
  return std::string(kChallengeTag) + challenge.nonce + challenge.proof;
}

std::optional<RouterChallenge> readRouterChallenge(std::string_view body) {
  // A challenge must be exactly 68 bytes: the tag, the nonce and a 32-byte proof.
  if (body.size() != 4 + kAuthNonceBytes + kAuthProofBytes || body.substr(0, 4) != kChallengeTag) return std::nullopt;
  return RouterChallenge{std::string(body.substr(4, kAuthNonceBytes)), std::string(body.substr(4 + kAuthNonceBytes))};
}

std::string writeRelayProof(const std::string& proof) { return std::string(kProofTag) + proof; }

std::optional<std::string> readRelayProof(std::string_view body) {
  // A proof message must be exactly 36 bytes: the tag and the proof.
  if (body.size() != 4 + kAuthProofBytes || body.substr(0, 4) != kProofTag) return std::nullopt;
  return std::string(body.substr(4));
}

std::string routerProof(std::string_view secret, const RelayHello& hello, std::string_view router_nonce) {
  // The two proofs use different labels and put the nonces in opposite orders, so a router proof
  // never equals the relay proof for the same nonces and name.
  return hmac(secret, "zr router proof v1" + hello.nonce + std::string(router_nonce) + hello.name);
}

std::string relayProof(std::string_view secret, const RelayHello& hello, std::string_view router_nonce) {
  return hmac(secret, "zr relay proof v1" + std::string(router_nonce) + hello.nonce + hello.name);
}

bool proofsMatch(std::string_view expected, std::string_view received) {
  // Lengths are compared first, then CRYPTO_memcmp takes the same time wherever the bytes differ.
  // Because |expected| must be 32 bytes, two empty strings never match.
  return expected.size() == kAuthProofBytes && received.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

}  // namespace server
