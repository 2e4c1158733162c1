/*
 * Connects, listens on and accepts Unix stream sockets for tests, and moves length-prefixed frames
 * over them. A frame is a 4-byte little-endian length followed by that many payload bytes.
 * readFrame reads the header and the payload with readExactly, which shares one deadline across
 * all of its poll calls, so |limit| bounds the whole frame rather than each piece. The listener
 * replaces a stale socket file before binding and deletes the file again on close().
 */
#include "tests/support/frame_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace test {

namespace {

bool makeAddress(const std::filesystem::path& path, sockaddr_un* address) {
  const std::string text = path.string();
  // sun_path must hold the path plus its terminating NUL, so on Linux, where it has 108 bytes, the
  // path can be at most 107 characters.
  if (text.size() >= sizeof(address->sun_path)) return false;
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, text.c_str(), text.size() + 1);
  return true;
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Clamped to 0 so that poll returns at once after the deadline; a negative timeout would make
  // poll wait forever.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

FrameLink::~FrameLink() { close(); }

std::unique_ptr<FrameLink> FrameLink::connect(const std::filesystem::path& path) {
  sockaddr_un address;
  if (!makeAddress(path, &address)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FrameLink>(fd);
}

void FrameLink::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FrameLink::sendRaw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE,
    // which would kill the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool FrameLink::sendFrame(const std::string& payload) {
  const auto size = static_cast<uint32_t>(payload.size());
  std::string frame;
  // The length goes out lowest byte first: a payload of 300 bytes (0x12C) gets the header 2C 01 00
  // 00.
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  return sendRaw(frame + payload);
}

bool FrameLink::readExactly(char* out, std::size_t size, std::chrono::steady_clock::time_point deadline) {
  std::size_t got = 0;
  while (got < size) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, remainingMs(deadline)) <= 0) return false;
    const ssize_t n = ::recv(fd_, out + got, size - got, 0);
    // recv returns 0 when the peer has closed, so a partial frame followed by a close also fails.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> FrameLink::readFrame(std::chrono::milliseconds limit) {
  if (fd_ < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  unsigned char header[4];
  if (!readExactly(reinterpret_cast<char*>(header), 4, deadline)) return std::nullopt;
  const uint32_t size =
      uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
  // A header above 16 MiB is refused before any allocation, so a garbled length cannot make the
  // test allocate up to 4 GiB.
  if (size > 16u * 1024u * 1024u) return std::nullopt;
  std::string payload(size, '\0');
  if (!readExactly(payload.data(), size, deadline)) return std::nullopt;
  return payload;
}

bool FrameLink::waitClosed(std::chrono::milliseconds limit) {
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (true) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, remainingMs(deadline)) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    // End of stream and a receive error both count as closed; only a time-out gives false.
    if (n <= 0) return true;
  }
}

FrameLinkListener::FrameLinkListener(const std::filesystem::path& path) : path_(path) {
  sockaddr_un address;
  if (!makeAddress(path, &address)) return;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  // A leftover socket file would make bind fail because the address is in use.
  std::filesystem::remove(path, ignored);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 8) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FrameLinkListener::~FrameLinkListener() { close(); }

std::unique_ptr<FrameLink> FrameLinkListener::accept(std::chrono::milliseconds limit) {
  if (fd_ < 0) return nullptr;
  pollfd entry{fd_, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return nullptr;
  const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return nullptr;
  return std::make_unique<FrameLink>(client);
}

void FrameLinkListener::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  std::error_code ignored;
  // Removing the file makes later connect() calls fail, as if the service had gone away.
  std::filesystem::remove(path_, ignored);
}

}  // namespace test
