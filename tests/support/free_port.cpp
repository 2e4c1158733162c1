#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

namespace test {

namespace {
sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// The lowest port the kernel hands out for outgoing connections (and for
// bind to port 0); 32768 when it cannot be read.
uint16_t ephemeralRangeStart() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  if (range >> low && low > 1024 && low <= 65535) return static_cast<uint16_t>(low);
  return 32768;
}

bool bindsOnLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  socklen_t length = sizeof(address);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  close(fd);
  return ok;
}

}  // namespace

// The port is drawn at random below the kernel's ephemeral range: a port the
// kernel picked for us could be handed, before our server binds it, to an
// outgoing connection of a test running beside this one (the relay and
// router tests open hundreds), and the server would then fail to start.
uint16_t freeLoopbackPort() {
  static std::mutex mutex;
  static std::mt19937 random{std::random_device{}()};
  const uint16_t high = ephemeralRangeStart() - 1;
  const uint16_t low = high > 12000 ? 10000 : 1025;
  for (int attempt = 0; attempt < 200; ++attempt) {
    uint16_t port;
    {
      std::lock_guard<std::mutex> lock(mutex);
      port = static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(low, high)(random));
    }
    if (bindsOnLoopback(port)) return port;
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

bool isLoopbackPortOpen(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback(port);
  bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return open;
}

}  // namespace test
