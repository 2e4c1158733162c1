// What a data payload of the peer channel carries, told by its first byte:
//
//   '{'   a session-state text of the host ({"state":"admitted"}, ...), JSON
//   0x01  a desktop message: a serialized proto::HostToClient (host to
//         controller) or proto::ClientToHost (controller to host) follows
//   0x02  file transfer: a serialized proto::FileRequest (controller to
//         host) or proto::FileReply (host to controller) follows; a request
//         is refused above kMaxFileRequest bytes before it is parsed, and a
//         packet carries at most kFilePacketMaxData bytes of the file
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

// One FileRequest payload (after the tag byte) at most: a file packet's data
// and its few fields fit well below it.
inline constexpr std::size_t kMaxFileRequest = 1u << 20;
// The file bytes of one FilePacket at most. Small enough that a few packets
// in flight do not hold back the desktop's frames on the same channel.
inline constexpr std::size_t kFilePacketMaxData = 256u * 1024;

struct SessionPayload {
  PayloadKind kind = PayloadKind::kUnknown;
  // The state text itself, or what follows the tag byte; borrowed from the
  // payload given to readSessionPayload().
  std::string_view body;
};

SessionPayload readSessionPayload(std::string_view payload);

// 0x01 and |message| serialized; empty when the message does not serialize.
std::string desktopPayload(const google::protobuf::MessageLite& message);

// 0x02 and |message| serialized; empty when the message does not serialize.
std::string fileTransferPayload(const google::protobuf::MessageLite& message);

// A short name for log lines ("session state", "desktop", ...).
const char* describePayloadKind(PayloadKind kind);

}  // namespace peer
