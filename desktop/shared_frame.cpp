#include "desktop/shared_frame.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace desktop {
namespace {

constexpr uint64_t kMaxFileSize = kSharedFramePixelOffset + uint64_t{kSharedFrameMaxSide} * kSharedFrameMaxSide * 4;

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool sharedFrameHeaderFits(const SharedFrameHeader& header, uint64_t file_size) {
  if (header.magic != SharedFrameHeader::kMagic || header.version != SharedFrameHeader::kVersion) return false;
  if (header.width < 1 || header.width > kSharedFrameMaxSide) return false;
  if (header.height < 1 || header.height > kSharedFrameMaxSide) return false;
  // Rows are whole pixels, and no wider than the largest picture's.
  if (header.stride % 4 != 0 || header.stride < header.width * 4 || header.stride > kSharedFrameMaxSide * 4) {
    return false;
  }
  // All terms are bounded above, so this cannot overflow 64 bits.
  const uint64_t needed = kSharedFramePixelOffset + uint64_t(header.stride) * uint64_t(header.height);
  return needed <= file_size;
}

std::unique_ptr<SharedFrameBuffer> SharedFrameBuffer::create(int width, int height, std::string* error) {
  if (width < 1 || height < 1 || width > kSharedFrameMaxSide || height > kSharedFrameMaxSide) {
    *error = "screen size out of range: " + std::to_string(width) + "x" + std::to_string(height);
    return nullptr;
  }
  const int stride = width * 4;
  const size_t size = kSharedFramePixelOffset + size_t(stride) * size_t(height);
  // A memfd has no name anywhere in the file system: only whoever holds the
  // fd (the agent, its X server, the service it passes it to) can open it.
  const int fd = memfd_create("zr-screen", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    *error = errnoText("memfd_create");
    return nullptr;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *error = errnoText("sizing the frame buffer");
    close(fd);
    return nullptr;
  }
  // Fixed size: a reader may then map it without fear of SIGBUS.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    *error = errnoText("sealing the frame buffer");
    close(fd);
    return nullptr;
  }
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    *error = errnoText("mapping the frame buffer");
    close(fd);
    return nullptr;
  }
  std::unique_ptr<SharedFrameBuffer> buffer(
      new SharedFrameBuffer(fd, static_cast<uint8_t*>(mapping), size, width, height, stride));
  SharedFrameHeader* header = buffer->header();
  header->magic = SharedFrameHeader::kMagic;
  header->version = SharedFrameHeader::kVersion;
  header->width = width;
  header->height = height;
  header->stride = stride;
  header->reserved = 0;
  header->sequence = 0;
  return buffer;
}

SharedFrameBuffer::SharedFrameBuffer(int fd, uint8_t* mapping, size_t size, int width, int height, int stride)
    : fd_(fd), mapping_(mapping), size_(size), width_(width), height_(height), stride_(stride) {}

SharedFrameBuffer::~SharedFrameBuffer() {
  munmap(mapping_, size_);
  close(fd_);
}

uint64_t SharedFrameBuffer::sequence() const { return reinterpret_cast<const SharedFrameHeader*>(mapping_)->sequence; }

void SharedFrameBuffer::setSequence(uint64_t sequence) {
  // The pixels written before must be visible before the new number.
  std::atomic_thread_fence(std::memory_order_release);
  header()->sequence = sequence;
}

std::unique_ptr<MappedFrame> MappedFrame::map(int fd, std::string* error) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    *error = errnoText("frame buffer fd");
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    *error = "the frame buffer fd is no memory file";
    close(fd);
    return nullptr;
  }
  // Without these seals the agent could shrink the file under our mapping,
  // and reading it would kill us with SIGBUS.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_SEAL)) != (F_SEAL_SHRINK | F_SEAL_SEAL)) {
    *error = "the frame buffer is not sealed against shrinking";
    close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (status.st_size < 0 || size < kSharedFramePixelOffset + 4 || size > kMaxFileSize) {
    *error = "the frame buffer's size is out of range: " + std::to_string(status.st_size);
    close(fd);
    return nullptr;
  }
  void* mapping = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    *error = errnoText("mapping the frame buffer");
    close(fd);
    return nullptr;
  }
  std::unique_ptr<MappedFrame> frame(new MappedFrame(fd, static_cast<const uint8_t*>(mapping), size));
  SharedFrameHeader header{};
  if (!frame->readHeader(&header)) {
    *error = "the frame buffer's header does not fit its size";
    return nullptr;
  }
  return frame;
}

MappedFrame::MappedFrame(int fd, const uint8_t* mapping, size_t size) : fd_(fd), mapping_(mapping), size_(size) {}

MappedFrame::~MappedFrame() {
  munmap(const_cast<uint8_t*>(mapping_), size_);
  close(fd_);
}

bool MappedFrame::readHeader(SharedFrameHeader* header) const {
  // One copy, checked and used: the agent may rewrite the header meanwhile.
  std::memcpy(header, mapping_, sizeof(*header));
  std::atomic_thread_fence(std::memory_order_acquire);
  return sharedFrameHeaderFits(*header, size_);
}

video::FrameView MappedFrame::view() const {
  SharedFrameHeader header{};
  if (!readHeader(&header)) return {};
  return {mapping_ + kSharedFramePixelOffset, header.width, header.height, header.stride};
}

uint64_t MappedFrame::sequence() const {
  SharedFrameHeader header{};
  return readHeader(&header) ? header.sequence : 0;
}

}  // namespace desktop
