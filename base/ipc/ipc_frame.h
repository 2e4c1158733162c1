// The frame format of the host-service links, shared by the channel (client)
// and by servers: every message, in each direction, is
//
//   offset 0, 4 bytes: payload length N, unsigned 32-bit little-endian
//   offset 4, N bytes: payload
//
// with 1 <= N <= 16 MiB (16,777,216 itself allowed). Nothing else: no type, no
// checksum, no padding; frames follow each other directly. A length outside
// that range is a protocol error and is refused before anything is allocated.
//
// Plain helpers without shared state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace base {

// The unit of an IPC message: moved, not copied, into the channel.
using ByteBuffer = std::vector<uint8_t>;

namespace ipc {

constexpr uint32_t kMaxMessageSize = 16u * 1024u * 1024u;
constexpr size_t kFrameHeaderSize = 4;

constexpr bool isValidMessageSize(uint64_t size) { return size >= 1 && size <= kMaxMessageSize; }

inline void encodeFrameHeader(uint32_t size, uint8_t out[kFrameHeaderSize]) {
  out[0] = static_cast<uint8_t>(size);
  out[1] = static_cast<uint8_t>(size >> 8);
  out[2] = static_cast<uint8_t>(size >> 16);
  out[3] = static_cast<uint8_t>(size >> 24);
}

inline uint32_t decodeFrameHeader(const uint8_t in[kFrameHeaderSize]) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Appends one whole frame for |size| bytes at |data| to |out|. False, with
// nothing appended, when |size| is outside 1..16 MiB.
inline bool appendFrame(const uint8_t* data, size_t size, ByteBuffer* out) {
  if (!isValidMessageSize(size)) return false;
  uint8_t header[kFrameHeaderSize];
  encodeFrameHeader(static_cast<uint32_t>(size), header);
  out->insert(out->end(), header, header + kFrameHeaderSize);
  out->insert(out->end(), data, data + size);
  return true;
}

// Splits a received byte stream into messages, for servers that read in
// chunks. Owned and used by one thread.
//
//   reader.append(bytes, n);
//   while (reader.next(&message)) handle(message);
//   if (reader.failed()) close the connection;
class FrameReader {
 public:
  // Adds received bytes. False once the stream carried a bad length; nothing
  // is buffered after that.
  bool append(const uint8_t* data, size_t size) {
    if (failed_) return false;
    if (offset_ > 0 && offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    checkHeader();
    return !failed_;
  }

  // Moves the next whole message into |message|; false when none is complete
  // (or the stream failed).
  bool next(ByteBuffer* message) {
    if (failed_ || !checkHeader()) return false;
    uint32_t size = decodeFrameHeader(buffer_.data() + offset_);
    if (buffer_.size() - offset_ - kFrameHeaderSize < size) return false;
    const uint8_t* begin = buffer_.data() + offset_ + kFrameHeaderSize;
    message->assign(begin, begin + size);
    offset_ += kFrameHeaderSize + size;
    if (offset_ == buffer_.size()) {
      buffer_.clear();
      offset_ = 0;
    }
    checkHeader();
    return true;
  }

  bool failed() const { return failed_; }
  // The refused length field, when failed().
  uint32_t badLength() const { return badLength_; }

 private:
  // True when a whole, valid header is buffered; a bad one fails the stream.
  bool checkHeader() {
    if (buffer_.size() - offset_ < kFrameHeaderSize) return false;
    uint32_t size = decodeFrameHeader(buffer_.data() + offset_);
    if (!isValidMessageSize(size)) {
      failed_ = true;
      badLength_ = size;
      buffer_.clear();
      buffer_.shrink_to_fit();
      offset_ = 0;
      return false;
    }
    return true;
  }

  ByteBuffer buffer_;
  size_t offset_ = 0;
  bool failed_ = false;
  uint32_t badLength_ = 0;
};

// Blocking helpers on a connected socket descriptor (servers, tests). Each
// returns false with |error| set on failure; a bad length read is EMSGSIZE,
// an orderly close before a whole frame is EPIPE.
bool writeFrame(int fd, const uint8_t* data, size_t size, std::error_code& error);
bool readFrame(int fd, ByteBuffer* message, std::error_code& error);

}  // namespace ipc
}  // namespace base
