/*
 * Tests the framing layer: a 4-byte little-endian length header, payload sizes limited to 1
 * through kMaxMessageSize, an incremental FrameReader that splits a byte stream into messages and
 * stays failed after a bad length, and the blocking readFrame and writeFrame calls over a socket.
 */
#include "base/ipc/ipc_frame.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace base::ipc {
namespace {

// 0x01020304 encodes with 0x04 first and 0x01 last, so the low byte leads; the size checks pin the
// accepted range to 1 through 16777216.
TEST(IpcFrameTest, HeaderIsLittleEndian) {
  uint8_t header[kFrameHeaderSize];
  encodeFrameHeader(0x01020304, header);
  EXPECT_EQ(header[0], 0x04);
  EXPECT_EQ(header[3], 0x01);
  EXPECT_EQ(decodeFrameHeader(header), 0x01020304u);
  EXPECT_FALSE(isValidMessageSize(0));
  EXPECT_TRUE(isValidMessageSize(1));
  EXPECT_TRUE(isValidMessageSize(16777216));
  EXPECT_FALSE(isValidMessageSize(16777217));
}

// The zero-length append is refused and adds nothing, so the stream is two 4-byte headers plus 3
// and 1 payload bytes, 12 in all.
TEST(IpcFrameTest, ReaderSplitsAStreamFedByteByByte) {
  ByteBuffer stream;
  ASSERT_TRUE(appendFrame(reinterpret_cast<const uint8_t*>("abc"), 3, &stream));
  ASSERT_TRUE(appendFrame(reinterpret_cast<const uint8_t*>("d"), 1, &stream));
  EXPECT_FALSE(appendFrame(nullptr, 0, &stream));
  EXPECT_EQ(stream.size(), 4u + 3 + 4 + 1);

  FrameReader reader;
  std::vector<std::string> messages;
  ByteBuffer message;
  for (uint8_t byte : stream) {
    // One byte per append makes the reader keep partial headers and bodies between calls; next()
    // is drained after every byte.
    ASSERT_TRUE(reader.append(&byte, 1));
    while (reader.next(&message)) messages.emplace_back(message.begin(), message.end());
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"abc", "d"}));
  EXPECT_FALSE(reader.failed());
}

TEST(IpcFrameTest, ReaderRefusesBadLengths) {
  // Each bad length follows a good "ok" frame: the good one is still returned, then failed() and
  // badLength() report the decoded value, and later next() and append() are refused.
  for (uint32_t bad : {0u, kMaxMessageSize + 1, 0xFFFFFFFFu}) {
    FrameReader reader;
    ByteBuffer stream;
    appendFrame(reinterpret_cast<const uint8_t*>("ok"), 2, &stream);
    uint8_t header[kFrameHeaderSize];
    encodeFrameHeader(bad, header);
    stream.insert(stream.end(), header, header + kFrameHeaderSize);
    // Frames ahead of the bad header still come out; then the stream fails.
    EXPECT_TRUE(reader.append(stream.data(), stream.size()));
    ByteBuffer message;
    ASSERT_TRUE(reader.next(&message));
    EXPECT_EQ(std::string(message.begin(), message.end()), "ok");
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(reader.badLength(), bad);
    EXPECT_FALSE(reader.next(&message));
    EXPECT_FALSE(reader.append(stream.data(), stream.size()));
  }
}

TEST(IpcFrameTest, BlockingReadAndWrite) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // 1 MiB is more than the socket buffer holds, so the writer runs on its own thread while the
  // main thread reads.
  ByteBuffer big(1 << 20, 0x5A);
  std::error_code writeError;
  std::thread writer([&] {
    writeFrame(fds[0], big.data(), big.size(), writeError);
    uint8_t header[kFrameHeaderSize];
    // A raw zero-length header after the frame makes the second readFrame fail with message_size.
    encodeFrameHeader(0, header);
    (void)::write(fds[0], header, sizeof(header));
  });
  ByteBuffer message;
  std::error_code error;
  EXPECT_TRUE(readFrame(fds[1], &message, error));
  EXPECT_TRUE(message == big);
  EXPECT_FALSE(readFrame(fds[1], &message, error));
  EXPECT_EQ(error, std::errc::message_size);
  writer.join();
  EXPECT_FALSE(writeError);
  EXPECT_FALSE(writeFrame(fds[0], big.data(), 0, error));
  EXPECT_EQ(error, std::errc::message_size);
  ::close(fds[0]);
  EXPECT_FALSE(readFrame(fds[1], &message, error));
  EXPECT_EQ(error, std::errc::broken_pipe);
  ::close(fds[1]);
}

}  // namespace
}  // namespace base::ipc
