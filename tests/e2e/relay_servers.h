// zr-router and zr-relay as processes on free loopback ports, the relay
// registered under a name and secret the router's configuration lists: the
// relay path the end-to-end sessions take. Each is stopped by its pid when
// the object goes.
//
// Main thread (the test's); made, started and destroyed there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

class RelayServers {
 public:
  RelayServers();
  ~RelayServers();
  RelayServers(const RelayServers&) = delete;
  RelayServers& operator=(const RelayServers&) = delete;

  // The router, then a relay registered with it; false when a port never
  // opened (logs() says why).
  bool start();
  // A relay under the configured name on a fresh port, registered with the
  // router; its log goes on from the previous one's.
  bool startRelay();
  // The relay goes away (SIGTERM by pid) with whatever sessions it carries.
  void stopRelay();
  // "127.0.0.1:port" where peers ask the router for a relay.
  std::string routerAddress() const;
  // What the router and every relay started so far wrote.
  std::string logs() const;

 private:
  test::TempDir dir_;
  uint16_t routerPeerPort_ = 0;
  uint16_t routerRelayPort_ = 0;
  std::filesystem::path relayConfig_;
  int relayStarts_ = 0;
  std::unique_ptr<test::ChildProcess> router_;
  std::unique_ptr<test::ChildProcess> relay_;
};

}  // namespace e2e
