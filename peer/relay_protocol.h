// What a peer and a relay (and the router's links) agree on besides the
// message layouts.
//
// A peer's relay connection: the peer sends its PeerToRelay as one
// length-prefixed message (message_stream.h) of at most kPeerToRelayMaxBytes;
// the relay answers nothing until the other peer of the pair has arrived,
// then sends the single byte kRelayPairedByte to each and from then on
// forwards bytes both ways untouched. A refused connection is closed without
// an answer.
//
// The router's links carry length-prefixed RouterToPeer/PeerToRouter and
// RelayToRouter/RouterToRelay messages.
//
// Constants only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace peer {

inline constexpr std::size_t kPeerToRelayMaxBytes = 512;
inline constexpr uint8_t kRelayPairedByte = 0x01;
inline constexpr std::size_t kRouterPeerMessageMaxBytes = 4096;

}  // namespace peer
