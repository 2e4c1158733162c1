// zr-router and zr-relay as the operator runs them: configuration files and
// flags, and a pairing through both programs started as processes.
#include <gtest/gtest.h>

#include "peer/relay_client.h"
#include "peer/router_client.h"
#include "server/relay/relay_config.h"
#include "server/router/router_config.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

// A relay secret in hex form, used in the configuration cases. It must never appear in error text
// or logs.
const std::string kSecretHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct ConfigCase {
  const char* name;
  // Empty means no file is written and no --config flag is passed.
  std::string file;  // empty: no --config
  std::vector<std::string> flags;
  bool accepted;
};

class RouterConfigTest : public ::testing::TestWithParam<ConfigCase> {};
class RelayConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// Writes the JSON to server.json in the temp dir and appends --config=<path> after the case's
// flags.
std::vector<std::string> withConfig(const test::TempDir& dir, const ConfigCase& config) {
  std::vector<std::string> args = config.flags;
  if (!config.file.empty()) args.push_back("--config=" + dir.writeFile("server.json", config.file).string());
  return args;
}

TEST_P(RouterConfigTest, IsReadOrRefused) {
  test::TempDir dir;
  std::string error;
  auto options = server::loadRouterOptions(withConfig(dir, GetParam()), &error);
  EXPECT_EQ(options.has_value(), GetParam().accepted) << error;
  if (!options) {
    // A refused configuration must give a reason, and that reason must not echo the secret.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find(kSecretHex), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RouterConfigTest,
    ::testing::Values(
        ConfigCase{"Defaults", "", {}, true},
        ConfigCase{"RelaysAndFlags",
                   R"({"relays":[{"name":"relay-1","secret":")" + kSecretHex + R"("}],"requestsPerSecond":2})",
                   {"--peer-listen=127.0.0.1:0", "--relay-listen=[::1]:0"},
                   true},
        ConfigCase{"ShortSecret", R"({"relays":[{"name":"r","secret":"0011"}]})", {}, false},
        ConfigCase{
            "SecretNotHex", R"({"relays":[{"name":"r","secret":")" + std::string(32, 'z') + R"("}]})", {}, false},
        ConfigCase{"RelayWithoutName", R"({"relays":[{"secret":")" + kSecretHex + R"("}]})", {}, false},
        ConfigCase{"RelaysNotAList", R"({"relays":{}})", {}, false}, ConfigCase{"NotJson", "relays = 1", {}, false},
        ConfigCase{"BadAddress", "", {"--peer-listen=localhost:80"}, false},
        ConfigCase{"BadPort", "", {"--relay-listen=127.0.0.1:70000"}, false},
        ConfigCase{"UnknownFlag", "", {"--secret=abc"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(RelayConfigTest, IsReadOrRefused) {
  test::TempDir dir;
  std::string error;
  auto options = server::loadRelayOptions(withConfig(dir, GetParam()), &error);
  EXPECT_EQ(options.has_value(), GetParam().accepted) << error;
  if (!options) {
    // For the relay only the absence of the secret is checked; an empty error text is not a
    // failure here.
    EXPECT_EQ(error.find(kSecretHex), std::string::npos);
  }
}

// A relay with just --listen and no router is accepted. Once --router is set, name and secret are
// both required. An address without a port, or a port above 65535, is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayConfigTest,
    ::testing::Values(
        ConfigCase{"NoRouter", "", {"--listen=127.0.0.1:0"}, true},
        ConfigCase{"WithRouter",
                   R"({"name":"relay-1","secret":")" + kSecretHex + R"(","sessionMbitPerSecond":8})",
                   {"--router=127.0.0.1:7311"},
                   true},
        ConfigCase{"RouterWithoutSecret", R"({"name":"relay-1"})", {"--router=127.0.0.1:7311"}, false},
        ConfigCase{"RouterWithoutName", R"({"secret":")" + kSecretHex + R"("})", {"--router=127.0.0.1:7311"}, false},
        ConfigCase{"BadRouter", R"({"name":"relay-1","secret":")" + kSecretHex + R"("})", {"--router=nowhere"}, false},
        ConfigCase{"BadPublicPort", "", {"--public-port=99999"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerProgramsTest, RouterAndRelayProcessesPairTwoPeers) {
  test::TempDir dir;
  // Three separate free ports: the router's peer and relay listeners, and the relay's peer
  // listener.
  const uint16_t peer_port = test::freeLoopbackPort();
  const uint16_t relay_port = test::freeLoopbackPort();
  const uint16_t relay_peer_port = test::freeLoopbackPort();
  const auto router_config = dir.writeFile(
      "router.json", R"({"relays":[{"name":"relay-1","secret":")" + kSecretHex + R"("}],"requestBurst":10})");
  const auto relay_config =
      dir.writeFile("relay.json", R"({"name":"relay-1","secret":")" + kSecretHex + R"(","poolSize":4})");
  // Directory of the built zr-router and zr-relay, given at build time.
  const std::string bin = ZR_TEST_BIN_DIR;
  test::ChildProcess router({{bin + "/zr-router", "--config=" + router_config.string(),
                              "--peer-listen=127.0.0.1:" + std::to_string(peer_port),
                              "--relay-listen=127.0.0.1:" + std::to_string(relay_port)},
                             {},
                             {},
                             dir.path() / "router.log"});
  // The relay is started only after the router's relay listener accepts connections.
  ASSERT_TRUE(test::waitUntil([&] { return test::isLoopbackPortOpen(relay_port); }));
  test::ChildProcess relay(
      {{bin + "/zr-relay", "--config=" + relay_config.string(), "--listen=127.0.0.1:" + std::to_string(relay_peer_port),
        "--router=127.0.0.1:" + std::to_string(relay_port)},
       {},
       {},
       dir.path() / "relay.log"});

  test::IoThread io;
  std::unique_ptr<peer::RouterClient> router_client;
  std::unique_ptr<peer::RelayClient> relay_client;
  io.run([&] {
    router_client = std::make_unique<peer::RouterClient>(
        io.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer_port));
    relay_client = std::make_unique<peer::RelayClient>(io.io());
    return 0;
  });
  // Ask until the relay has registered its pool.
  proto::ConnectionOffer offer;
  // Asks every 200 ms for up to 10 s, because SUCCESS only arrives once the relay has registered
  // its pool. The error argument is ignored, and each try waits for its own answer.
  ASSERT_TRUE(test::waitUntil(
      [&] {
        std::promise<proto::ConnectionOffer> answer;
        io.run([&] {
          router_client->requestConnection(
              1, [&](std::error_code, proto::ConnectionOffer got) { answer.set_value(std::move(got)); });
          return 0;
        });
        offer = answer.get_future().get();
        return offer.error_code() == proto::ConnectionOffer::SUCCESS;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(200)));
  // The offer carries the relay's --listen port, which shows the router got it from the relay's
  // registration.
  EXPECT_EQ(offer.relay_credentials().port(), relay_peer_port);

  std::promise<std::error_code> first, second;
  io.run([&] {
    for (auto* done : {&first, &second}) {
      // Two joins with the same credentials pair with each other through the relay process. The
      // sockets are dropped, since only the pairing result is checked.
      relay_client->join(offer.relay_credentials(),
                         [done](std::error_code error, asio::ip::tcp::socket) { done->set_value(error); });
    }
    return 0;
  });
  EXPECT_FALSE(first.get_future().get());
  EXPECT_FALSE(second.get_future().get());
  // The clients are destroyed on their io thread before that thread is torn down.
  io.run([&] {
    router_client.reset();
    relay_client.reset();
    return 0;
  });
  // Both processes are stopped before their logs are read.
  relay.stop();
  router.stop();
  const std::string relay_log = dir.readFile("relay.log");
  // The relay log must report its registration, and neither log may contain the secret.
  EXPECT_NE(relay_log.find("registered with the router"), std::string::npos) << relay_log;
  // Secrets stay out of the logs.
  EXPECT_EQ(relay_log.find(kSecretHex), std::string::npos);
  EXPECT_EQ(dir.readFile("router.log").find(kSecretHex), std::string::npos);
}

}  // namespace
