/*
 * Encodes and decodes length-prefixed frames: appendFrame writes a 4-byte big-endian length and
 * the body, and FrameReader accumulates stream bytes, checks each announced length against
 * max_body_ and hands out whole bodies. Consumed bytes stay at the front of buffer_, counted by
 * offset_, until feed() compacts them.
 */
#include "peer/framing.h"

namespace peer {

void appendFrame(std::string_view body, std::string* out) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  const char prefix[kFrameHeaderSize] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                         static_cast<char>(size >> 8), static_cast<char>(size)};
  out->append(prefix, kFrameHeaderSize);
  out->append(body);
}

uint32_t decodeFrameLength(const unsigned char* header) {
  // Big-endian: header bytes 00 00 01 00 give 256.
  return (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | uint32_t{header[3]};
}

std::optional<uint32_t> FrameReader::pendingLength() const {
  if (buffered() < kFrameHeaderSize) return std::nullopt;
  return decodeFrameLength(reinterpret_cast<const unsigned char*>(buffer_.data() + offset_));
}

void FrameReader::feed(std::string_view bytes) {
  if (broken_) return;
  // Drop what next() has handed out before growing the buffer.
  if (offset_ > 0) {
    buffer_.erase(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
  // Only the first pending length is checked here; later frames in the buffer are checked by
  // next() as it reaches them.
  if (auto length = pendingLength(); length && *length > max_body_) {
    broken_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
  }
}

FrameReader::Status FrameReader::next(std::string* body) {
  if (broken_) return Status::kTooLarge;
  const auto length = pendingLength();
  if (!length) return Status::kNeedMore;
  if (*length > max_body_) {
    broken_ = true;
    buffer_.clear();
    buffer_.shrink_to_fit();
    offset_ = 0;
    return Status::kTooLarge;
  }
  if (buffered() < kFrameHeaderSize + *length) return Status::kNeedMore;
  // The body is copied out and offset_ skips header and body; when nothing remains the buffer is
  // emptied so it does not grow across frames.
  body->assign(buffer_, offset_ + kFrameHeaderSize, *length);
  offset_ += kFrameHeaderSize + *length;
  if (offset_ == buffer_.size()) {
    buffer_.clear();
    offset_ = 0;
  }
  return Status::kFrame;
}

}  // namespace peer
