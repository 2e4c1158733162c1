/*
 * Sorts a channel payload by its first byte into a state text, a desktop body or a file-transfer
 * body, and builds tagged payloads by putting a tag byte before a serialized protobuf message.
 * Reading borrows the input; building returns a new string.
 */
#include "peer/session_payload.h"

#include <google/protobuf/message_lite.h>

namespace peer {

SessionPayload readSessionPayload(std::string_view payload) {
  if (payload.empty()) return {};
  // A state text keeps its opening brace in the body, while a tagged payload loses its tag: 0x02
  // followed by three bytes gives kFileTransfer with a three-byte body.
  switch (payload.front()) {
    case '{':
      return {PayloadKind::kSessionState, payload};
    case kDesktopPayloadTag:
      return {PayloadKind::kDesktop, payload.substr(1)};
    case kFileTransferPayloadTag:
      return {PayloadKind::kFileTransfer, payload.substr(1)};
    default:
      return {};
  }
}

namespace {

std::string taggedPayload(char tag, const google::protobuf::MessageLite& message) {
  std::string payload(1, tag);
  // On a serialization failure the caller gets an empty string rather than the lone tag byte, and
  // readSessionPayload reads that as unknown.
  if (!message.AppendToString(&payload)) return {};
  return payload;
}

}  // namespace

std::string desktopPayload(const google::protobuf::MessageLite& message) {
  return taggedPayload(kDesktopPayloadTag, message);
}

std::string fileTransferPayload(const google::protobuf::MessageLite& message) {
  return taggedPayload(kFileTransferPayloadTag, message);
}

const char* describePayloadKind(PayloadKind kind) {
  switch (kind) {
    case PayloadKind::kSessionState:
      return "session state";
    case PayloadKind::kDesktop:
      return "desktop";
    case PayloadKind::kFileTransfer:
      return "file transfer";
    case PayloadKind::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace peer
