// The sealed part of a peer's first message to a relay.
//
// Each key of a relay's pool is an X25519 key pair of the relay; the router
// hands its public half (with a random 12-byte iv and the key id) to both
// peers of a session together with a random pair secret (RelayCredentials).
// A peer proves it holds the credentials by sealing the pair secret to the
// relay:
//   peer:   fresh X25519 pair (e, E); z = X25519(e, relay public key)
//   key  =  HKDF-SHA256(ikm z, salt iv, info "zr relay seal v1" || E || relay public key), 32 bytes
//   data =  ChaCha20-Poly1305(key, nonce iv, aad key id as 4 big-endian bytes, plaintext pair secret)
//           (ciphertext followed by the 16-byte tag)
// and sends PeerToRelay{key_id, E, data}. Every peer's E is fresh, so no two
// seals share a key and the fixed iv never repeats under one key. Only the
// relay (holding the private half) can open the data; the pair secret keeps a
// connection that merely knows a key id from taking a peer's place, and it
// never reaches the relay in the clear. The session itself is encrypted
// end to end by the peers above this; the relay only pairs and forwards.
//
// Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "peer/crypto.h"  // randomBytes
#include "proto/relay_peer.pb.h"
#include "proto/router_common.pb.h"

namespace peer {

inline constexpr std::size_t kRelayPublicKeyBytes = 32;
inline constexpr std::size_t kRelayIvBytes = 12;
inline constexpr std::size_t kRelayTagBytes = 16;
inline constexpr std::size_t kPairSecretMinBytes = 16;
inline constexpr std::size_t kPairSecretMaxBytes = 64;
inline constexpr std::size_t kPairSecretBytes = 32;  // what the router hands out

// One pool key with its private half; the relay's. The private half is wiped
// when the object goes.
struct RelayPrivateKey {
  RelayPrivateKey() = default;
  RelayPrivateKey(const RelayPrivateKey&) = default;
  RelayPrivateKey& operator=(const RelayPrivateKey&) = default;
  ~RelayPrivateKey();

  proto::RelayKey key;  // id, type X25519, ChaCha20-Poly1305, public key, iv
  std::array<uint8_t, 32> private_key{};
};

// Whether |key| is a pool key this system can seal to (X25519 with
// ChaCha20-Poly1305, key and iv of the right sizes, a non-zero id).
bool isUsableRelayKey(const proto::RelayKey& key);

// A fresh pool key with id |key_id|; nullopt when the library fails.
std::optional<RelayPrivateKey> generateRelayKey(uint32_t key_id);

// The peer's first message for |credentials|; nullopt when the credentials'
// key is not a usable X25519 key or the secret has the wrong size.
std::optional<proto::PeerToRelay> sealPeerToRelay(const proto::RelayCredentials& credentials);

// The pair secret sealed in |message| for |key|; nullopt when it does not open
// (wrong key, tampered, wrong sizes).
std::optional<std::string> openPeerToRelay(const RelayPrivateKey& key, const proto::PeerToRelay& message);

}  // namespace peer
