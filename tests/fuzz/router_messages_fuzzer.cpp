// What the router and its relays read from each other and from peers: the
// relay link's authentication messages, RelayToRouter with the router's key
// checks, RouterToRelay, PeerToRouter, RouterToPeer (read by the router
// client) and the relay token of signalling message 100. The first byte
// picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "peer/relay_seal.h"
#include "peer/relay_token.h"
#include "proto/router_peer.pb.h"
#include "proto/router_relay.pb.h"
#include "server/common/relay_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 8) {
    case 0:
      if (auto hello = server::readRelayHello(body)) {
        if (hello->nonce.size() != server::kAuthNonceBytes || hello->name.empty()) __builtin_trap();
        server::routerProof("0123456789abcdef", *hello, body);
      }
      break;
    case 1:
      if (auto challenge = server::readRouterChallenge(body)) {
        if (challenge->proof.size() != server::kAuthProofBytes) __builtin_trap();
      }
      break;
    case 2:
      if (auto proof = server::readRelayProof(body)) server::proofsMatch(*proof, body);
      break;
    case 3: {
      proto::RelayToRouter message;
      if (message.ParseFromString(body)) {
        for (const auto& key : message.relay_key_pool().keys()) peer::isUsableRelayKey(key);
      }
      break;
    }
    case 4: {
      proto::RouterToRelay message;
      message.ParseFromString(body);
      break;
    }
    case 5: {
      proto::PeerToRouter message;
      if (message.ParseFromString(body)) message.has_connection_request();
      break;
    }
    case 6: {
      proto::RouterToPeer message;
      if (message.ParseFromString(body)) peer::sealPeerToRelay(message.connection_offer().relay_credentials());
      break;
    }
    case 7:
      if (auto credentials = peer::decodeRelayToken(body)) {
        if (peer::decodeRelayToken(peer::encodeRelayToken(*credentials))->SerializeAsString() !=
            credentials->SerializeAsString()) {
          __builtin_trap();
        }
      }
      break;
  }
  return 0;
}
