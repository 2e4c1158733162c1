// Free TCP ports on the loopback address for servers that tests start.
#pragma once

#include <cstdint>

namespace test {

// A port on 127.0.0.1 that nothing uses right now, drawn at random below the
// kernel's range for outgoing connections (see free_port.cpp).
uint16_t freeLoopbackPort();

// True once something accepts TCP connections on 127.0.0.1:|port|.
bool isLoopbackPortOpen(uint16_t port);

}  // namespace test
