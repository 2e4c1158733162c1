// The stream framing both the handshake and the channel ride on: frames come
// out whole and in order however the bytes arrive, and a length above the cap
// is refused as soon as its four bytes are in, before the body is kept.
#include "peer/framing.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerFramingTest, FramesComeOutWholeWhateverTheChunking) {
  const std::vector<std::string> bodies = {"hello", "", std::string(1000, 'x'), std::string("\0\1\2", 3)};
  std::string stream;
  for (const auto& body : bodies) peer::appendFrame(body, &stream);

  for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, stream.size()}) {
    SCOPED_TRACE(chunk);
    peer::FrameReader reader(4096);
    std::vector<std::string> out;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(std::string_view(stream).substr(at, chunk));
      std::string body;
      while (reader.next(&body) == peer::FrameReader::Status::kFrame) out.push_back(body);
    }
    EXPECT_EQ(out, bodies);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(PeerFramingTest, LengthAboveTheCapIsRefusedBeforeTheBody) {
  peer::FrameReader reader(100);
  std::string stream;
  peer::appendFrame(std::string(100, 'a'), &stream);  // exactly the cap: fine
  std::string big;
  peer::appendFrame(std::string(101, 'b'), &big);
  stream += big.substr(0, 4);  // only the header of the oversize frame

  reader.feed(stream);
  std::string body;
  ASSERT_EQ(reader.next(&body), peer::FrameReader::Status::kFrame);
  EXPECT_EQ(body.size(), 100u);
  EXPECT_EQ(reader.next(&body), peer::FrameReader::Status::kTooLarge);
  // Nothing more is kept or handed out, even a valid frame after it.
  std::string good;
  peer::appendFrame("ok", &good);
  reader.feed(good);
  EXPECT_EQ(reader.buffered(), 0u);
  EXPECT_EQ(reader.next(&body), peer::FrameReader::Status::kTooLarge);
}

TEST(PeerFramingTest, HugeAnnouncedLengthIsRefusedAtFeed) {
  peer::FrameReader reader(1024);
  reader.feed(std::string("\xff\xff\xff\xff", 4) + std::string(500, 'z'));
  EXPECT_EQ(reader.buffered(), 0u);
  std::string body;
  EXPECT_EQ(reader.next(&body), peer::FrameReader::Status::kTooLarge);
}

}  // namespace
