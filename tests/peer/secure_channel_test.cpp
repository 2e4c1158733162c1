// The channel after the handshake, for both ciphers: frames open in order
// only, and any tampered, replayed, reordered, dropped, reflected or
// oversized frame ends the channel for good.
#include "peer/secure_channel.h"

#include <gtest/gtest.h>

#include <functional>

#include "peer/crypto.h"
#include "peer/framing.h"

namespace {

using Open = peer::SecureChannel::OpenResult;

// Two channels facing each other, one for each end of a connection.
struct Pair {
  std::unique_ptr<peer::SecureChannel> a;
  std::unique_ptr<peer::SecureChannel> b;
};

// Each direction gets its own random 32-byte key. b takes the keys in swapped order, so the key a
// seals with is the key b opens with, and the reverse.
Pair makePair(proto::Encryption encryption) {
  const std::string a_to_b = peer::randomBytes(32);
  const std::string b_to_a = peer::randomBytes(32);
  return {std::make_unique<peer::SecureChannel>(encryption, a_to_b, b_to_a),
          std::make_unique<peer::SecureChannel>(encryption, b_to_a, a_to_b)};
}

class SecureChannelTest : public ::testing::TestWithParam<proto::Encryption> {};

// Every TEST_P below runs once for each of the two ciphers.
INSTANTIATE_TEST_SUITE_P(Ciphers, SecureChannelTest,
                         ::testing::Values(proto::ENCRYPTION_CHACHA20_POLY1305, proto::ENCRYPTION_AES256_GCM));

TEST_P(SecureChannelTest, BothDirectionsCarryMessagesAndKeepAlives) {
  auto pair = makePair(GetParam());
  ASSERT_TRUE(pair.a->ok());
  ASSERT_TRUE(pair.b->ok());
  // Cases: an empty message, one byte, 70000 bytes, and five binary bytes with a zero byte inside;
  // the (pointer, length) constructor keeps that zero byte.
  const std::vector<std::string> messages = {"", "x", std::string(70000, 'q'), std::string("\0bin\xff", 5)};
  for (const auto& message : messages) {
    std::string frame;
    ASSERT_TRUE(pair.a->seal(message, &frame));
    // Only the binary message contains this text, so the check tells something only for that
    // message and trivially holds for the others.
    EXPECT_EQ(frame.find("bin\xff"), std::string::npos) << "plaintext visible";
    std::string out;
    ASSERT_EQ(pair.b->open(frame, &out), Open::kData);
    EXPECT_EQ(out, message);

    ASSERT_TRUE(pair.b->seal(message, &frame));
    ASSERT_EQ(pair.a->open(frame, &out), Open::kData);
    EXPECT_EQ(out, message);
  }
  std::string keep_alive;
  ASSERT_TRUE(pair.a->sealKeepAlive(&keep_alive));
  // out starts non-empty, so the check that follows shows that open clears it for a keep-alive.
  std::string out = "stale";
  EXPECT_EQ(pair.b->open(keep_alive, &out), Open::kKeepAlive);
  EXPECT_TRUE(out.empty());
  // The keep-alive used a counter too: the next data frame still opens.
  std::string frame;
  ASSERT_TRUE(pair.a->seal("after", &frame));
  EXPECT_EQ(pair.b->open(frame, &out), Open::kData);
}

TEST_P(SecureChannelTest, EachDirectionHasItsOwnKey) {
  auto pair = makePair(GetParam());
  std::string frame;
  ASSERT_TRUE(pair.a->seal("to b", &frame));
  // Reflected back to its sender, the frame has the right counter and kind
  // but the wrong key.
  std::string out;
  // A frame opened by the side that sealed it fails authentication, and that failure also makes
  // the channel unusable afterwards.
  EXPECT_EQ(pair.a->open(frame, &out), Open::kAuthFailed);
  EXPECT_FALSE(pair.a->ok());
}

// Each case seals three frames f0 f1 f2 on side a, then delivers what the
// case says to side b and checks each result in turn.
struct StreamCase {
  const char* name;
  // Turns the three sealed frames into the sequence actually handed to b, possibly reordered,
  // repeated or altered.
  std::function<std::vector<std::string>(const std::vector<std::string>& sealed)> deliver;
  // One expected open result for each delivered frame, in delivery order.
  std::vector<Open> expected;
};

// Takes the frame by value and toggles the lowest bit of one byte, leaving the caller's frame
// unchanged.
std::string flip(std::string frame, size_t at) {
  frame[at] = static_cast<char>(frame[at] ^ 0x01);
  return frame;
}

// After the first non-kData result the channel stays closed, so even a frame that would be next in
// order, such as f1 in "replayed", returns kClosed.
const StreamCase kStreamCases[] = {
    {"in order", [](const auto& f) { return f; }, {Open::kData, Open::kData, Open::kData}},
    {"replayed",
     [](const auto& f) {
       return std::vector<std::string>{f[0], f[0], f[1]};
     },
     {Open::kData, Open::kOutOfOrder, Open::kClosed}},
    {"reordered",
     [](const auto& f) {
       return std::vector<std::string>{f[1], f[0]};
     },
     {Open::kOutOfOrder, Open::kClosed}},
    {"dropped",
     [](const auto& f) {
       return std::vector<std::string>{f[0], f[2], f[1]};
     },
     {Open::kData, Open::kOutOfOrder, Open::kClosed}},
    {"ciphertext tampered",
     [](const auto& f) {
       return std::vector<std::string>{flip(f[0], 10), f[0]};
     },
     {Open::kAuthFailed, Open::kClosed}},
    {"tag tampered",
     [](const auto& f) {
       return std::vector<std::string>{flip(f[0], f[0].size() - 1), f[0]};
     },
     {Open::kAuthFailed, Open::kClosed}},
    {"kind turned into keep-alive",
     [](const auto& f) {
       std::string frame = f[0];
       // Byte 0 of a frame holds its kind. Giving a data frame the keep-alive kind yields
       // kMalformed, not an authentication failure.
       frame[0] = static_cast<char>(peer::kFrameKindKeepAlive);
       return std::vector<std::string>{frame};
     },
     {Open::kMalformed}},
    {"unknown kind",
     [](const auto& f) {
       return std::vector<std::string>{flip(f[0], 0), f[0]};
     },
     {Open::kMalformed, Open::kClosed}},
    {"counter rewritten to the expected one",
     [](const auto& f) {
       std::string frame = f[1];
       // Bytes 1 to 8 hold the counter. With f0's counter, f1 passes the order check, so the
       // kAuthFailed result shows that the counter is part of what gets authenticated.
       frame.replace(1, 8, f[0].substr(1, 8));
       return std::vector<std::string>{frame};
     },
     {Open::kAuthFailed}},
    {"truncated", [](const auto& f) { return std::vector<std::string>{f[0].substr(0, 20)}; }, {Open::kMalformed}},
    {"empty", [](const auto&) { return std::vector<std::string>{""}; }, {Open::kMalformed}},
    {"oversized",
     [](const auto& f) {
       std::string frame = f[0];
       // One byte past the largest frame the channel accepts; the bytes added by resize are zeros.
       frame.resize(peer::kMaxChannelFrame + 1);
       return std::vector<std::string>{frame, f[0]};
     },
     {Open::kMalformed, Open::kClosed}},
};

TEST_P(SecureChannelTest, FramesOpenOnlyInOrderAndUntouched) {
  for (const auto& c : kStreamCases) {
    SCOPED_TRACE(c.name);
    auto pair = makePair(GetParam());
    std::vector<std::string> sealed(3);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pair.a->seal("message " + std::to_string(i), &sealed[i]));
    const auto delivered = c.deliver(sealed);
    ASSERT_EQ(delivered.size(), c.expected.size());
    for (size_t i = 0; i < delivered.size(); ++i) {
      std::string out;
      EXPECT_EQ(pair.b->open(delivered[i], &out), c.expected[i]) << "frame " << i;
    }
    // ok() must stay true exactly when every frame in the case opened as data.
    const bool all_data = std::all_of(c.expected.begin(), c.expected.end(), [](Open r) { return r == Open::kData; });
    EXPECT_EQ(pair.b->ok(), all_data);
  }
}

TEST_P(SecureChannelTest, OversizedPayloadIsNotSealed) {
  auto pair = makePair(GetParam());
  std::string frame;
  // One byte over the payload cap; seal refuses it and returns false.
  EXPECT_FALSE(pair.a->seal(std::string(peer::kMaxChannelPayload + 1, 'x'), &frame));
}

TEST_P(SecureChannelTest, LargestFramePassesTheStreamCapAndOneMoreByteDoesNot) {
  auto pair = makePair(GetParam());
  std::string frame;
  ASSERT_TRUE(pair.a->seal(std::string(peer::kMaxChannelPayload, 'x'), &frame));
  // The largest payload seals to exactly kMaxChannelFrame, so the two limits have to change
  // together.
  EXPECT_EQ(frame.size(), peer::kMaxChannelFrame);
  std::string stream;
  peer::appendFrame(frame, &stream);
  // A reader whose cap equals the frame size delivers the frame whole.
  peer::FrameReader reader(peer::kMaxChannelFrame);
  reader.feed(stream);
  std::string body;
  ASSERT_EQ(reader.next(&body), peer::FrameReader::Status::kFrame);
  std::string out;
  EXPECT_EQ(pair.b->open(body, &out), Open::kData);
  EXPECT_EQ(out.size(), peer::kMaxChannelPayload);

  // With a cap one byte smaller, the 4-byte length prefix alone is enough for the reader to report
  // kTooLarge, before any body arrives.
  peer::FrameReader strict(peer::kMaxChannelFrame - 1);
  strict.feed(stream.substr(0, 4));
  EXPECT_EQ(strict.next(&body), peer::FrameReader::Status::kTooLarge);
}

TEST(SecureChannelSetupTest, UnknownCipherOrBadKeyIsNotUsable) {
  const std::string key = peer::randomBytes(32);
  EXPECT_FALSE(peer::SecureChannel(proto::ENCRYPTION_UNKNOWN, key, key).ok());
  // A 16-byte key is too short for AES-256, so the channel is not usable.
  EXPECT_FALSE(peer::SecureChannel(proto::ENCRYPTION_AES256_GCM, key.substr(0, 16), key).ok());
  peer::SecureChannel broken(proto::ENCRYPTION_UNKNOWN, key, key);
  std::string frame;
  // A channel whose setup failed also refuses to seal.
  EXPECT_FALSE(broken.seal("x", &frame));
}

}  // namespace
