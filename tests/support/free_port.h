// Free TCP ports on the loopback address for servers that tests start.
#pragma once

#include <cstdint>

namespace test {

// A port on 127.0.0.1 that nothing listens on right now (the kernel's pick).
uint16_t freeLoopbackPort();

// True once something accepts TCP connections on 127.0.0.1:|port|.
bool isLoopbackPortOpen(uint16_t port);

}  // namespace test
