// The kinds of a channel data payload: the state texts keep their old form,
// desktop messages carry a tag byte, anything else is of no known kind.
#include "peer/session_payload.h"

#include <gtest/gtest.h>

#include "proto/desktop.pb.h"

namespace {

TEST(SessionPayloadTest, TheFirstByteTellsTheKind) {
  struct Case {
    const char* name;
    std::string payload;
    peer::PayloadKind kind;
    std::string body;
  } cases[] = {
      {"state text", R"({"state":"admitted"})", peer::PayloadKind::kSessionState, R"({"state":"admitted"})"},
      {"desktop message", std::string("\x01\x0a\x00", 3), peer::PayloadKind::kDesktop, std::string("\x0a\x00", 2)},
      {"desktop tag alone", std::string("\x01", 1), peer::PayloadKind::kDesktop, ""},
      {"file transfer", std::string("\x02xyz", 4), peer::PayloadKind::kFileTransfer, "xyz"},
      {"empty", "", peer::PayloadKind::kUnknown, ""},
      {"an unknown tag", std::string("\x03{}", 3), peer::PayloadKind::kUnknown, ""},
      {"plain text", "hello", peer::PayloadKind::kUnknown, ""},
      {"a zero byte", std::string("\x00{}", 3), peer::PayloadKind::kUnknown, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const peer::SessionPayload read = peer::readSessionPayload(c.payload);
    EXPECT_EQ(read.kind, c.kind);
    EXPECT_EQ(std::string(read.body), c.body);
  }
}

TEST(SessionPayloadTest, ADesktopMessageRoundTrips) {
  proto::HostToClient message;
  message.mutable_video_packet()->set_encoding(proto::VIDEO_ENCODING_VP9);
  message.mutable_video_packet()->set_data(std::string(1000, '\x7b'));  // '{' inside must not matter
  const std::string payload = peer::desktopPayload(message);
  ASSERT_EQ(payload.front(), peer::kDesktopPayloadTag);
  const peer::SessionPayload read = peer::readSessionPayload(payload);
  ASSERT_EQ(read.kind, peer::PayloadKind::kDesktop);
  proto::HostToClient back;
  ASSERT_TRUE(back.ParseFromArray(read.body.data(), static_cast<int>(read.body.size())));
  EXPECT_EQ(back.video_packet().encoding(), proto::VIDEO_ENCODING_VP9);
  EXPECT_EQ(back.video_packet().data(), message.video_packet().data());
  // An empty message is a tag byte alone, still a desktop payload.
  EXPECT_EQ(peer::desktopPayload(proto::ClientToHost()), std::string(1, '\x01'));
}

}  // namespace
