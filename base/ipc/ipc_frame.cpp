/*
 * Blocking frame I/O on a connected socket descriptor. writeFrame sends the four-byte length
 * header and the payload in one sendmsg call, and calls again after partial sends until every byte
 * is out. readFrame reads the header, checks the length, sizes the buffer, then reads exactly that
 * many payload bytes through readExactly. Both retry on EINTR and report failure only through the
 * error_code.
 */
#include "base/ipc/ipc_frame.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace base::ipc {

namespace {

// Loops until all |size| bytes have arrived. A read of 0 means the peer closed before the count
// was reached, reported as broken_pipe. On failure, |data| may already hold part of the bytes.
bool readExactly(int fd, uint8_t* data, size_t size, std::error_code& error) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      return false;
    }
    if (n == 0) {
      error = std::make_error_code(std::errc::broken_pipe);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool writeFrame(int fd, const uint8_t* data, size_t size, std::error_code& error) {
  // Cleared first so that a successful call leaves no stale error from an earlier one.
  error.clear();
  if (!isValidMessageSize(size)) {
    error = std::make_error_code(std::errc::message_size);
    return false;
  }
  uint8_t header[kFrameHeaderSize];
  encodeFrameHeader(static_cast<uint32_t>(size), header);
  // iov_base is non-const, hence the const_cast; sendmsg only reads the payload.
  iovec parts[2] = {{header, kFrameHeaderSize}, {const_cast<uint8_t*>(data), size}};
  size_t left = kFrameHeaderSize + size;
  int index = 0;
  while (left > 0) {
    msghdr message{};
    message.msg_iov = parts + index;
    // Only the parts not yet fully sent are passed, starting at |index|.
    message.msg_iovlen = 2 - index;
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::error_code(errno, std::generic_category());
      return false;
    }
    left -= static_cast<size_t>(n);
    size_t done = static_cast<size_t>(n);
    // This skips the fully sent parts, then trims the partly sent one. For example, with a 10-byte
    // payload and n = 6: the header's 4 bytes are done, index becomes 1, and the payload part
    // moves forward 2 bytes with 8 left.
    while (index < 2 && done >= parts[index].iov_len) {
      done -= parts[index].iov_len;
      ++index;
    }
    if (index < 2) {
      parts[index].iov_base = static_cast<uint8_t*>(parts[index].iov_base) + done;
      parts[index].iov_len -= done;
    }
  }
  return true;
}

bool readFrame(int fd, ByteBuffer* message, std::error_code& error) {
  error.clear();
  uint8_t header[kFrameHeaderSize];
  if (!readExactly(fd, header, kFrameHeaderSize, error)) return false;
  uint32_t size = decodeFrameHeader(header);
  if (!isValidMessageSize(size)) {
    error = std::make_error_code(std::errc::message_size);
    return false;
  }
  // The buffer is sized only after the length passed the check, so a bad header never causes a
  // large allocation.
  message->resize(size);
  return readExactly(fd, message->data(), size, error);
}

}  // namespace base::ipc
