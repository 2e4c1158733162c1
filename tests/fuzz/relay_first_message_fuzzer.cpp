// The relay's reading of a peer's first message: the length prefix against
// its cap, PeerToRelay, and opening the sealed pair secret with a pool key
// (the key id is forced to the pool key's half the time so the crypto path
// is reached).
#include <cstddef>
#include <cstdint>
#include <string>

#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"
#include "proto/relay_peer.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const peer::RelayPrivateKey key = *peer::generateRelayKey(0x01020304);
  if (size < 5) return 0;
  const uint32_t length = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
  if (length > peer::kPeerToRelayMaxBytes) return 0;  // refused before reading the body
  const bool force_id = data[4] & 1;
  const std::string body(reinterpret_cast<const char*>(data + 5), size - 5);
  proto::PeerToRelay message;
  if (!message.ParseFromString(body.substr(0, length))) return 0;
  if (force_id) message.set_key_id(key.key.key_id());
  auto secret = peer::openPeerToRelay(key, message);
  if (secret && (secret->size() < peer::kPairSecretMinBytes || secret->size() > peer::kPairSecretMaxBytes)) {
    __builtin_trap();
  }
  return 0;
}
