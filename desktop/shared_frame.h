// A screen picture shared between the desktop agent and the host service
// without copying: the agent's X server writes the pixels into a memfd
// (MIT-SHM attach by fd), the agent passes the fd to the service over its
// socket, and the service maps it read-only and encodes from it.
//
// Layout of the file: one 4096-byte header page (SharedFrameHeader), then
// stride * height bytes of 32-bit BGRX pixels. The file's size is sealed
// (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) once it is made, so a reader
// can trust that what it mapped stays there.
//
// The service must treat the agent as hostile: MappedFrame refuses files
// that are not sealed memfds of a plausible size, and re-checks the header
// against the mapped size every time it hands out a view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "video/video_frame.h"

namespace desktop {

struct SharedFrameHeader {
  static constexpr uint32_t kMagic = 0x4d46525a;  // "ZRFM"
  static constexpr uint32_t kVersion = 1;

  uint32_t magic;
  uint32_t version;
  int32_t width;
  int32_t height;
  int32_t stride;  // bytes per row, at least width * 4
  uint32_t reserved;
  uint64_t sequence;  // counts the captures written into the buffer
};

// Where the pixels start, and the largest picture either side accepts.
constexpr size_t kSharedFramePixelOffset = 4096;
constexpr int kSharedFrameMaxSide = 16384;

// The agent's buffer. Thread: the agent's main thread. Owner: the
// ScreenCapturer (one per root size; a new one after a resize).
class SharedFrameBuffer {
 public:
  // Null, with |*error| saying why, for sizes outside 1..kSharedFrameMaxSide
  // or when the memfd cannot be made.
  static std::unique_ptr<SharedFrameBuffer> create(int width, int height, std::string* error);
  ~SharedFrameBuffer();
  SharedFrameBuffer(const SharedFrameBuffer&) = delete;
  SharedFrameBuffer& operator=(const SharedFrameBuffer&) = delete;

  // The memfd; stays ours (dup it to hand it on).
  int fd() const { return fd_; }
  uint8_t* pixels() { return mapping_ + kSharedFramePixelOffset; }
  const uint8_t* pixels() const { return mapping_ + kSharedFramePixelOffset; }
  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  // The whole file: header page and pixels.
  size_t size() const { return size_; }
  video::FrameView view() const { return {pixels(), width_, height_, stride_}; }

  uint64_t sequence() const;
  // Called after each capture written into the buffer.
  void setSequence(uint64_t sequence);

 private:
  SharedFrameBuffer(int fd, uint8_t* mapping, size_t size, int width, int height, int stride);
  SharedFrameHeader* header() { return reinterpret_cast<SharedFrameHeader*>(mapping_); }

  int fd_;
  uint8_t* mapping_;
  size_t size_;
  int width_, height_, stride_;
};

// The service's read-only view of an agent's buffer. Thread: the service's
// I/O thread. Owner: the agent link that received the fd.
class MappedFrame {
 public:
  // Takes |fd| over (closed on failure too). Null, with |*error| saying why,
  // when it is no sealed memfd, its size is out of range or its header is
  // not valid for its size.
  static std::unique_ptr<MappedFrame> map(int fd, std::string* error);
  ~MappedFrame();
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;

  // The picture as the header describes it now; an invalid (empty) view when
  // the agent has written a header that does not fit the file.
  video::FrameView view() const;
  // The header's sequence now (0 when the header is not valid).
  uint64_t sequence() const;
  size_t size() const { return size_; }

 private:
  MappedFrame(int fd, const uint8_t* mapping, size_t size);
  // A copy of the header when it fits the file.
  bool readHeader(SharedFrameHeader* header) const;

  int fd_;
  const uint8_t* mapping_;
  size_t size_;
};

// Whether |header| describes a picture that fits a file of |file_size|
// bytes (used by MappedFrame; exposed for its tests).
bool sharedFrameHeaderFits(const SharedFrameHeader& header, uint64_t file_size);

}  // namespace desktop
