#include "tests/e2e/relay_servers.h"

#include "tests/support/free_port.h"
#include "tests/support/wait_until.h"

namespace e2e {

namespace {

const std::string kRelaySecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

}  // namespace

RelayServers::RelayServers() = default;

RelayServers::~RelayServers() = default;

bool RelayServers::start() {
  routerPeerPort_ = test::freeLoopbackPort();
  routerRelayPort_ = test::freeLoopbackPort();
  // The router's rate limit would otherwise refuse the later of a test's
  // back-to-back requests from one address.
  const std::filesystem::path routerConfig = dir_.writeFile(
      "router.json", R"({"relays":[{"name":"relay-1","secret":")" + kRelaySecret + R"("}],"requestBurst":20})");
  relayConfig_ = dir_.writeFile("relay.json", R"({"name":"relay-1","secret":")" + kRelaySecret + R"(","poolSize":16})");
  router_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
      {(test::builtProgramDir() / "zr-router").string(), "--config=" + routerConfig.string(),
       "--peer-listen=127.0.0.1:" + std::to_string(routerPeerPort_),
       "--relay-listen=127.0.0.1:" + std::to_string(routerRelayPort_)},
      {},
      {},
      dir_.path() / "router.log"});
  if (!test::waitUntil([&] { return test::isLoopbackPortOpen(routerRelayPort_); })) return false;
  return startRelay();
}

bool RelayServers::startRelay() {
  const uint16_t relayPort = test::freeLoopbackPort();
  relay_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
      {(test::builtProgramDir() / "zr-relay").string(), "--config=" + relayConfig_.string(),
       "--listen=127.0.0.1:" + std::to_string(relayPort), "--router=127.0.0.1:" + std::to_string(routerRelayPort_)},
      {},
      {},
      dir_.path() / ("relay-" + std::to_string(++relayStarts_) + ".log")});
  return test::waitUntil([&] { return test::isLoopbackPortOpen(relayPort); });
}

void RelayServers::stopRelay() { relay_->stop(); }

std::string RelayServers::routerAddress() const { return "127.0.0.1:" + std::to_string(routerPeerPort_); }

std::string RelayServers::logs() const {
  std::string text = dir_.readFile("router.log");
  for (int i = 1; i <= relayStarts_; ++i) text += dir_.readFile("relay-" + std::to_string(i) + ".log");
  return text;
}

}  // namespace e2e
