// zr-router and zr-relay as processes on free loopback ports: the relay path
// the end-to-end sessions take. The router's configuration lists two relay
// names, each with its own secret, as an operator running more than one
// relay lists them; start() starts the first, startRelay(1) the second.
// Each process is stopped by its pid when the object goes.
//
// Main thread (the test's); made, started and destroyed there.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace e2e {

class RelayServers {
 public:
  static constexpr int kRelays = 2;

  RelayServers();
  ~RelayServers();
  RelayServers(const RelayServers&) = delete;
  RelayServers& operator=(const RelayServers&) = delete;

  // The router, then the first relay registered with it; false when a port
  // never opened (logs() says why).
  bool start();
  // Relay |index| (0 or 1) under its configured name on a fresh port,
  // registering with the router; its log goes on from the previous one's.
  bool startRelay(int index = 0);
  // The relay goes away (SIGTERM by pid) with whatever sessions it carries.
  void stopRelay(int index = 0);
  // How often the router has logged relay |index| as registered.
  int registrations(int index) const;
  // How many peers hold an established connection to relay |index| now
  // (0 when it is not running): which relay carries a session.
  int peerConnections(int index) const;
  // "127.0.0.1:port" where peers ask the router for a relay.
  std::string routerAddress() const;
  // What the router and every relay started so far wrote.
  std::string logs() const;

 private:
  struct Relay {
    std::filesystem::path config;
    uint16_t port = 0;
    std::unique_ptr<test::ChildProcess> process;
  };

  test::TempDir dir_;
  uint16_t routerPeerPort_ = 0;
  uint16_t routerRelayPort_ = 0;
  std::unique_ptr<test::ChildProcess> router_;
  std::array<Relay, kRelays> relays_;
  std::vector<std::string> relayLogs_;
};

}  // namespace e2e
