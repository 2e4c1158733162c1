// How a relay proves to the router that the operator configured it, and the
// router proves itself back: an HMAC-SHA256 challenge over the relay link
// with the secret the operator put in both configurations (per relay name).
// Every message is one length-prefixed frame (peer/message_stream.h):
//
//   relay  -> router  hello:     "ZRH1" || relay nonce (32) || relay name (1..64 bytes)
//   router -> relay   challenge: "ZRC1" || router nonce (32) ||
//                                HMAC(secret, "zr router proof v1" || relay nonce || router nonce || name)
//   relay  -> router  proof:     "ZRP1" || HMAC(secret, "zr relay proof v1" || router nonce || relay nonce || name)
//
// Both nonces are fresh, so a recorded exchange proves nothing later, and
// neither side learns anything about the secret from the other's proof. Only
// after the router has checked the proof does it read RelayToRouter messages
// or hand out the relay's keys; a relay that does not verify the router's
// proof drops the link. The messages after the exchange are not themselves
// signed: the router and its relays sit on the operator's network.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::size_t kAuthNonceBytes = 32;
inline constexpr std::size_t kAuthProofBytes = 32;
inline constexpr std::size_t kRelayNameMaxBytes = 64;
inline constexpr std::size_t kAuthMessageMaxBytes = 4 + kAuthNonceBytes + kAuthProofBytes + kRelayNameMaxBytes;
// Secrets shorter than this are refused when the configuration is read.
inline constexpr std::size_t kRelaySecretMinBytes = 16;

struct RelayHello {
  std::string nonce;
  std::string name;
};
struct RouterChallenge {
  std::string nonce;
  std::string proof;
};

std::string writeRelayHello(const RelayHello& hello);
std::optional<RelayHello> readRelayHello(std::string_view body);
std::string writeRouterChallenge(const RouterChallenge& challenge);
std::optional<RouterChallenge> readRouterChallenge(std::string_view body);
std::string writeRelayProof(const std::string& proof);
std::optional<std::string> readRelayProof(std::string_view body);

std::string routerProof(std::string_view secret, const RelayHello& hello, std::string_view router_nonce);
std::string relayProof(std::string_view secret, const RelayHello& hello, std::string_view router_nonce);
// Constant-time comparison of two proofs.
bool proofsMatch(std::string_view expected, std::string_view received);

}  // namespace server
