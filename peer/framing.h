// Length-prefixed framing of a byte stream, shared by the handshake, the
// encrypted channel and the router and relay links (peer/message_stream.h):
// each frame is a 4-byte big-endian length followed by that many bytes. The
// reader checks each length against its cap as soon as the four bytes are in,
// before the body is looked at, so a peer cannot make us hold more than one
// capped frame plus the bytes of one feed(), whatever it sends (the caller
// drains next() after each feed()).
//
// One thread at a time; owned by whoever reads the stream (the asio adapter,
// a test).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace peer {

inline constexpr size_t kFrameHeaderSize = 4;

// Appends |body| as one frame to |*out|. The caller keeps bodies below the
// receiving side's cap.
void appendFrame(std::string_view body, std::string* out);
// The body length a frame's |header| (kFrameHeaderSize bytes) announces.
uint32_t decodeFrameLength(const unsigned char* header);

class FrameReader {
 public:
  enum class Status {
    kNeedMore,  // no whole frame buffered yet
    kFrame,     // |*body| holds the next frame
    kTooLarge,  // a length above the cap: the stream is unusable from here on
  };

  explicit FrameReader(size_t max_body) : max_body_(max_body) {}

  // Buffers |bytes|. Once a length above the cap has been seen, everything
  // is dropped and next() says kTooLarge for good.
  void feed(std::string_view bytes);
  // The next whole frame, in order.
  Status next(std::string* body);
  // Bytes held that do not yet make a frame.
  size_t buffered() const { return buffer_.size() - offset_; }
  size_t maxBody() const { return max_body_; }
  // A new cap from the next frame on (the channel allows larger frames than
  // the handshake before it).
  void setMaxBody(size_t max_body) { max_body_ = max_body; }

 private:
  std::optional<uint32_t> pendingLength() const;

  size_t max_body_;
  std::string buffer_;
  size_t offset_ = 0;
  bool broken_ = false;
};

}  // namespace peer
