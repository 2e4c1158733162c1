// zr-router with relays registering over loopback: authenticated
// registration, offers, rate limits, pools following their relays' links,
// and sessions spread over several relays. The peers here use the peer
// library's router and relay clients, so a whole pairing runs end to end.
#include "server/router/router_server.h"

#include <gtest/gtest.h>

#include <set>

#include "peer/relay_client.h"
#include "peer/router_client.h"
#include "proto/router_relay.pb.h"
#include "server/common/relay_auth.h"
#include "server/relay/relay_server.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/wait_until.h"

namespace {

using std::chrono::milliseconds;

// Two distinct 32-byte relay secrets; startRouter registers them under relay-a and relay-b.
const std::string kSecretA(32, 'a');
const std::string kSecretB(32, 'b');

class RouterFixture : public ::testing::Test {
 protected:
  void startRouter(server::RouterOptions options = {}) {
    if (options.relay_secrets.empty()) options.relay_secrets = {{"relay-a", kSecretA}, {"relay-b", kSecretB}};
    // A burst of 5 is raised to 100, so the many asks from the one loopback source in most tests
    // are not rate-limited; any other value, such as 3 in RequestsArePacedPerSource, is kept.
    options.request_burst = options.request_burst == 5 ? 100 : options.request_burst;
    router_ = std::make_unique<server::RouterServer>(io_.io(), options);
    ASSERT_FALSE(io_.run([this] { return router_->start(); }));
  }

  // Each relay points at the router's relay port. The reference stays valid because relays_ owns
  // the relay through a unique_ptr.
  server::RelayServer& startRelay(const std::string& name, const std::string& secret, std::size_t pool_size = 8) {
    server::RelayOptions options;
    options.router = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), router_->relayPort());
    options.name = name;
    options.secret = secret;
    options.pool_size = pool_size;
    // The low-water mark is a quarter of the pool but never below one: 8 gives 2, 4 gives 1, and 2
    // gives 1 instead of 0.
    options.pool_low_water = std::max<std::size_t>(1, pool_size / 4);
    options.router_retry = milliseconds(100);
    relays_.push_back(std::make_unique<server::RelayServer>(io_.io(), options));
    auto* relay = relays_.back().get();
    EXPECT_FALSE(io_.run([relay] { return relay->start(); }));
    return *relay;
  }

  std::map<std::string, std::size_t> pools() {
    // Read on the io thread, where the router's state lives. A relay with no pool is missing from
    // the map, and operator[] in the tests reads it as 0.
    return io_.run([this] { return router_->poolSizes(); });
  }

  // One ConnectionRequest through the router client.
  std::pair<std::error_code, proto::ConnectionOffer> ask(uint64_t host_id = 42) {
    std::promise<std::pair<std::error_code, proto::ConnectionOffer>> answer;
    // The client lives and dies on its io thread.
    std::unique_ptr<peer::RouterClient> client;
    // A new RouterClient is created for each ask on client_io_, separate from the servers' io
    // thread. The test thread then blocks on the promise until the callback sets it.
    client_io_.run([&] {
      client = std::make_unique<peer::RouterClient>(
          client_io_.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), router_->peerPort()));
      client->requestConnection(host_id, [&](std::error_code error, proto::ConnectionOffer offer) {
        answer.set_value({error, std::move(offer)});
      });
      return 0;
    });
    auto result = answer.get_future().get();
    // Destroyed on the same thread it was made on, before the next ask creates another.
    client_io_.run([&] {
      client.reset();
      return 0;
    });
    return result;
  }

  // Relays and the router are stopped on their io thread before the fixture's members are
  // destroyed.
  void TearDown() override {
    io_.run([this] {
      for (auto& relay : relays_) relay->stop();
      if (router_) router_->stop();
      return 0;
    });
  }

  test::IoThread io_;
  test::IoThread client_io_;
  std::unique_ptr<server::RouterServer> router_;
  std::vector<std::unique_ptr<server::RelayServer>> relays_;
};

TEST_F(RouterFixture, OfferFromARegisteredRelayPairsBothPeers) {
  startRouter();
  auto& relay = startRelay("relay-a", kSecretA);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 8; }));

  auto [error, offer] = ask();
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS);
  EXPECT_EQ(offer.peer_role(), proto::ConnectionOffer::CLIENT);
  const auto& credentials = offer.relay_credentials();
  EXPECT_EQ(credentials.host(), "127.0.0.1");
  EXPECT_EQ(credentials.port(), relay.port());
  EXPECT_EQ(credentials.secret().size(), peer::kPairSecretBytes);

  // Both peers present the same credentials through the relay client.
  std::unique_ptr<peer::RelayClient> clients;
  std::promise<std::error_code> host_joined, controller_joined;
  std::vector<asio::ip::tcp::socket> sockets;
  // Both joins are started on the client io thread with the same credentials. The relay pairs the
  // two connections, and each callback hands over its socket.
  client_io_.run([&] {
    clients = std::make_unique<peer::RelayClient>(client_io_.io());
    for (auto* joined : {&host_joined, &controller_joined}) {
      clients->join(credentials, [&, joined](std::error_code error, asio::ip::tcp::socket socket) {
        if (!error) sockets.push_back(std::move(socket));
        joined->set_value(error);
      });
    }
    return 0;
  });
  EXPECT_FALSE(host_joined.get_future().get());
  EXPECT_FALSE(controller_joined.get_future().get());
  // sockets is only touched on the client io thread, so its size is read there too.
  ASSERT_EQ(client_io_.run([&] { return sockets.size(); }), 2u);
  // Blocking write and read on the two paired sockets show the relay forwards between them.
  // Sockets and client are released on their own thread.
  client_io_.run([&] {
    asio::write(sockets[0], asio::buffer(std::string("ping")));
    std::string got(4, '\0');
    asio::read(sockets[1], asio::buffer(got));
    EXPECT_EQ(got, "ping");
    sockets.clear();
    clients.reset();
    return 0;
  });
  EXPECT_EQ(relay.stats().paired, 1u);
}

TEST_F(RouterFixture, RelaysRefillTheirPoolsAsKeysAreHandedOut) {
  startRouter();
  // A pool of 4 against 12 asks, so the relay must refill its pool with the router several times.
  startRelay("relay-a", kSecretA, 4);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 4; }));
  std::set<uint32_t> ids;
  for (int i = 0; i < 12; ++i) {
    auto [error, offer] = ask();
    ASSERT_FALSE(error);
    ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS) << "request " << i;
    ids.insert(offer.relay_credentials().key().key_id());
    // Let the relay's refill arrive before the pool runs dry.
    ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] >= 1; }));
  }
  // A set of 12 distinct ids shows that no key came back from the pool twice, refills included.
  EXPECT_EQ(ids.size(), 12u) << "a key was handed out twice";
}

// A relay link that says what a client of our own choosing says.
struct RogueCase {
  const char* name;
  std::string relay_name;
  std::string secret;
  // True sends a key pool straight away, without registering first.
  bool skip_hello;  // sends a key pool straight away
};

class RouterRogueRelayTest : public RouterFixture, public ::testing::WithParamInterface<RogueCase> {};

TEST_P(RouterRogueRelayTest, CannotRegisterOrDrainAPool) {
  startRouter();
  startRelay("relay-a", kSecretA, 4);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 4; }));

  if (GetParam().skip_hello) {
    // A raw socket on the router's relay port, sending a key pool without a hello. The port value
    // 1 and key id 7 are just placeholders for a well-formed message.
    test::PeerSocket rogue(router_->relayPort());
    proto::RelayToRouter message;
    message.mutable_relay_key_pool()->set_peer_host("127.0.0.1");
    message.mutable_relay_key_pool()->set_peer_port(1);
    *message.mutable_relay_key_pool()->add_keys() = peer::generateRelayKey(7)->key;
    rogue.sendRaw(peer::frameMessage(message.SerializeAsString()));
    EXPECT_TRUE(rogue.closedByServer());
  } else {
    auto& rogue = startRelay(GetParam().relay_name, GetParam().secret, 4);
    // A rogue relay retries every 100 ms. Waiting for at least two refusals shows that it was
    // refused again on a retry, not just once.
    EXPECT_TRUE(test::waitUntil([&] { return router_->stats().relays_refused >= 2; }));
    EXPECT_EQ(rogue.stats().router_links, 0u);
  }
  EXPECT_EQ(router_->stats().relays_registered, 1u);
  // The configured relay's pool is whole and only it is offered.
  EXPECT_EQ(pools(), (std::map<std::string, std::size_t>{{"relay-a", 4}}));
  auto [error, offer] = ask();
  ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS);
  EXPECT_EQ(offer.relay_credentials().port(), relays_.front()->port());
}

INSTANTIATE_TEST_SUITE_P(Cases, RouterRogueRelayTest,
                         ::testing::Values(RogueCase{"UnknownName", "relay-x", std::string(32, 'x'), false},
                                           RogueCase{"WrongSecret", "relay-a", std::string(32, 'x'), false},
                                           RogueCase{"OtherRelaysSecret", "relay-b", kSecretA, false},
                                           RogueCase{"NoHello", "", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RouterFixture, RelayRejectsARouterThatCannotProveTheSecret) {
  server::RouterOptions options;
  // The router holds a different secret for relay-a than the relay itself uses.
  options.relay_secrets = {{"relay-a", std::string(32, 'z')}};
  startRouter(options);
  auto& relay = startRelay("relay-a", kSecretA);
  // The router refuses the relay's proof, and the relay never registered.
  EXPECT_TRUE(test::waitUntil([&] { return router_->stats().relays_refused >= 1; }));
  EXPECT_EQ(relay.stats().router_links, 0u);
  // No pool at all, since registration never succeeded.
  EXPECT_TRUE(pools().empty());
}

TEST_F(RouterFixture, RequestsArePacedPerSource) {
  server::RouterOptions options;
  // At 0.001 requests a second a new token takes 1000 s, so after the burst of 3 is used no
  // request is allowed during the test.
  options.requests_per_second = 0.001;
  options.request_burst = 3;
  startRouter(options);
  startRelay("relay-a", kSecretA, 16);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 16; }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ask().second.error_code(), proto::ConnectionOffer::SUCCESS);
  auto [error, offer] = ask();
  ASSERT_FALSE(error);
  // The fourth ask gets an answer with no transport error, but it is denied and has no
  // credentials.
  EXPECT_EQ(offer.error_code(), proto::ConnectionOffer::ACCESS_DENIED);
  EXPECT_FALSE(offer.has_relay_credentials());
  EXPECT_EQ(router_->stats().refused_rate_limited, 1u);
  EXPECT_EQ(router_->stats().offers, 3u);
}

TEST_F(RouterFixture, RelayWhoseLinkDropsLosesItsPool) {
  startRouter();
  auto& relay = startRelay("relay-a", kSecretA);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 8; }));
  io_.run([&] {
    // Stopping the relay ends its link. The router then drops the relay's pool and counts it as
    // dropped.
    relay.stop();
    return 0;
  });
  EXPECT_TRUE(test::waitUntil([&] { return pools().empty(); }));
  EXPECT_EQ(router_->stats().relays_dropped, 1u);
  EXPECT_EQ(ask().second.error_code(), proto::ConnectionOffer::KEY_POOL_EMPTY);
}

TEST_F(RouterFixture, SessionsSpreadOverSeveralRelays) {
  startRouter();
  auto& a = startRelay("relay-a", kSecretA);
  auto& b = startRelay("relay-b", kSecretB);
  ASSERT_TRUE(test::waitUntil([&] { return pools()["relay-a"] == 8 && pools()["relay-b"] == 8; }));
  // Six asks across two relays of 8 keys each, expected to split 3 and 3 by port.
  std::map<uint32_t, int> per_port;
  for (int i = 0; i < 6; ++i) {
    auto [error, offer] = ask();
    ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS);
    ++per_port[offer.relay_credentials().port()];
  }
  EXPECT_EQ(per_port[a.port()], 3);
  EXPECT_EQ(per_port[b.port()], 3);
}

TEST_F(RouterFixture, NoRelayMeansAnEmptyPoolAnswer) {
  startRouter();
  auto [error, offer] = ask();
  ASSERT_FALSE(error);
  EXPECT_EQ(offer.error_code(), proto::ConnectionOffer::KEY_POOL_EMPTY);
  // With no relay registered, the router answers KEY_POOL_EMPTY instead of failing the request,
  // and counts the refusal.
  EXPECT_EQ(router_->stats().refused_pool_empty, 1u);
}

}  // namespace
