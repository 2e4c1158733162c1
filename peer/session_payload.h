// What a data payload of the peer channel carries, told by its first byte:
//
//   '{'   a session-state text of the host ({"state":"admitted"}, ...), JSON
//   0x01  a desktop message: a serialized proto::HostToClient (host to
//         controller) or proto::ClientToHost (controller to host) follows
//   0x02  reserved for file transfer
//
// Anything else (and an empty payload) is of no known kind: the receiver
// drops it with one log line. The state texts keep their old form (no tag
// byte), so a controller that only reads states still reads them.
//
// Plain functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace google::protobuf {
class MessageLite;
}

namespace peer {

enum class PayloadKind { kSessionState, kDesktop, kFileTransfer, kUnknown };

inline constexpr char kDesktopPayloadTag = 0x01;
inline constexpr char kFileTransferPayloadTag = 0x02;

struct SessionPayload {
  PayloadKind kind = PayloadKind::kUnknown;
  // The state text itself, or what follows the tag byte; borrowed from the
  // payload given to readSessionPayload().
  std::string_view body;
};

SessionPayload readSessionPayload(std::string_view payload);

// 0x01 and |message| serialized; empty when the message does not serialize.
std::string desktopPayload(const google::protobuf::MessageLite& message);

// A short name for log lines ("session state", "desktop", ...).
const char* describePayloadKind(PayloadKind kind);

}  // namespace peer
