/*
 * Runs one zr-router and up to two zr-relay processes on free loopback ports, and reports on them
 * to a test. start() picks the router's two ports, writes a JSON configuration per relay and a
 * router configuration listing both relays, launches the router, waits for its relay-facing port
 * and then starts relay 0. startRelay() needs the router's relay port that start() chose, so
 * start() must come first. The queries read the router's log, the kernel's TCP table and the logs
 * in the temporary folder.
 */
#include "tests/e2e/relay_servers.h"

#include <fstream>
#include <sstream>

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace e2e {

namespace {

// Each relay its own secret, as the router's configuration asks.
const std::array<std::string, RelayServers::kRelays> kRelaySecrets = {
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100",
};

// Index 0 gives "relay-1" and index 1 gives "relay-2". The same name is used in the router's list,
// the relay's own configuration, the registration line that is counted and the log file names.
std::string relayName(int index) { return "relay-" + std::to_string(index + 1); }

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  // Each search resumes one character past the last hit, so overlapping matches count: "aa" occurs
  // 3 times in "aaaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Established TCP connections on 127.0.0.1 whose local port is |port|, from
// the kernel's table (state 01 is ESTABLISHED).
int establishedOn(uint16_t port) {
  // If the table cannot be opened, every getline fails and the result is 0.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // The local field is hex "ADDR:PORT". Only the port half is compared, so port 8080 appears as
    // "...:1F90".
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "01") continue;
    if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++count;
  }
  return count;
}

}  // namespace

RelayServers::RelayServers() = default;

RelayServers::~RelayServers() = default;

bool RelayServers::start() {
  // Peers ask the router for a relay on the peer port, and relays register with it on the relay
  // port.
  routerPeerPort_ = test::freeLoopbackPort();
  routerRelayPort_ = test::freeLoopbackPort();
  std::string listed;
  for (int i = 0; i < kRelays; ++i) {
    if (i > 0) listed += ",";
    // Only entries after the first get a leading comma, which keeps the "relays" array valid JSON.
    listed += R"({"name":")" + relayName(i) + R"(","secret":")" + kRelaySecrets[i] + R"("})";
    relays_[i].config = dir_.writeFile(relayName(i) + ".json", R"({"name":")" + relayName(i) + R"(","secret":")" +
                                                                   kRelaySecrets[i] + R"(","poolSize":16})");
  }
  // The router's rate limit would otherwise refuse the later of a test's
  // back-to-back requests from one address.
  const std::filesystem::path routerConfig =
      dir_.writeFile("router.json", R"({"relays":[)" + listed + R"(],"requestBurst":20})");
  router_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
      {(test::builtProgramDir() / "zr-router").string(), "--config=" + routerConfig.string(),
       "--peer-listen=127.0.0.1:" + std::to_string(routerPeerPort_),
       "--relay-listen=127.0.0.1:" + std::to_string(routerRelayPort_)},
      {},
      {},
      dir_.path() / "router.log"});
  // Only the relay port is awaited because relays connect there. If it never opens, no relay is
  // started.
  if (!test::waitUntil([&] { return test::isLoopbackPortOpen(routerRelayPort_); })) return false;
  return startRelay(0);
}

bool RelayServers::startRelay(int index) {
  Relay& relay = relays_.at(index);
  relay.port = test::freeLoopbackPort();
  // The number counts every relay start so far, so a restart does not overwrite the earlier log.
  // For example, relay 0 writes "relay-1-1.log", relay 1 then writes "relay-2-2.log", and relay 0
  // restarted writes "relay-1-3.log".
  relayLogs_.push_back(relayName(index) + "-" + std::to_string(relayLogs_.size() + 1) + ".log");
  relay.process = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
      {(test::builtProgramDir() / "zr-relay").string(), "--config=" + relay.config.string(),
       "--listen=127.0.0.1:" + std::to_string(relay.port), "--router=127.0.0.1:" + std::to_string(routerRelayPort_)},
      {},
      {},
      dir_.path() / relayLogs_.back()});
  const uint16_t port = relay.port;
  return test::waitUntil([port] { return test::isLoopbackPortOpen(port); });
}

void RelayServers::stopRelay(int index) {
  Relay& relay = relays_.at(index);
  // The process pointer and port stay set, so peerConnections() keeps reading the old port
  // afterwards.
  if (relay.process) relay.process->stop();
}

int RelayServers::registrations(int index) const {
  // The count is cumulative over the router's whole log. A relay that was stopped and restarted
  // reads 2.
  return countOf(dir_.readFile("router.log"), "Router: relay \"" + relayName(index) + "\" registered");
}

int RelayServers::peerConnections(int index) const {
  const Relay& relay = relays_.at(index);
  // A relay that was never started has a port of 0, and this check keeps a port-0 lookup out of
  // the TCP table.
  if (!relay.process || relay.port == 0) return 0;
  return establishedOn(relay.port);
}

std::string RelayServers::routerAddress() const { return "127.0.0.1:" + std::to_string(routerPeerPort_); }

std::string RelayServers::logs() const {
  std::string text = dir_.readFile("router.log");
  for (const std::string& log : relayLogs_) text += "--- " + log + "\n" + dir_.readFile(log);
  return text;
}

}  // namespace e2e
