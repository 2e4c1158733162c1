/*
 * Holds incoming TCP connections on loopback until release(), then relays them to the target port.
 * An accept thread takes each connection and starts a thread for it; that thread waits on the
 * condition variable until released_ or stopping_ is set, then connects to the target and copies
 * bytes both ways. The destructor sets stopping_, wakes the waiters and writes a byte to
 * stopPipe_, which every poll watches, so blocked threads return before they are joined.
 */
#include "tests/support/held_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Writes all of |data|; false when the other end is gone.
bool writeAll(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

HeldRelay::HeldRelay(uint16_t targetPort) : targetPort_(targetPort) {
  if (pipe(stopPipe_) != 0) return;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  // Port 0 lets the kernel choose; getsockname reads the chosen port back for port().
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return;
  }
  listenFd_ = fd;
  port_ = ntohs(address.sin_port);
  // The thread starts last, after listenFd_ and port_ are set.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HeldRelay::~HeldRelay() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (stopPipe_[1] >= 0) {
    // This byte is never read, so the pipe stays readable and wakes every poll at once: the accept
    // loop and each relay.
    const char byte = 0;
    (void)!write(stopPipe_[1], &byte, 1);
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The accept thread has already been joined, so no new threads can appear; joining outside the
    // lock lets relay threads still take the mutex in waitForRelease.
    connections.swap(connections_);
  }
  for (std::thread& t : connections) t.join();
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : stopPipe_) {
    if (fd >= 0) close(fd);
  }
}

void HeldRelay::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool HeldRelay::waitForRelease() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return released_ || stopping_; });
  // False when woken by the destructor: the held client is then closed without ever reaching the
  // target.
  return !stopping_;
}

void HeldRelay::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return;
    // The stop byte wins even when a connection is also waiting to be accepted.
    if (fds[1].revents) return;
    const int client = accept(listenFd_, nullptr, nullptr);
    if (client < 0) continue;
    ++accepted_;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, client] { relay(client); });
  }
}

void HeldRelay::relay(int client) {
  int target = -1;
  if (waitForRelease()) {
    target = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(targetPort_);
    // A failed connect leaves target at -1, so the copy loop is skipped and the client is simply
    // closed.
    if (target >= 0 && connect(target, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      close(target);
      target = -1;
    }
  }
  // Both ways until either end closes or the relay goes.
  char buffer[16384];
  while (target >= 0) {
    pollfd fds[3] = {{client, POLLIN, 0}, {target, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 || fds[2].revents) break;
    bool open = true;
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
      // Index i is paired with 1 - i, so client bytes go to the target and target bytes go to the
      // client; an end of stream or a failed write ends the relay in both directions.
      open = n > 0 && writeAll(fds[1 - i].fd, buffer, n);
    }
    if (!open) break;
  }
  if (target >= 0) close(target);
  close(client);
}

}  // namespace test
