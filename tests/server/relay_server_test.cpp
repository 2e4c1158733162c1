// zr-relay's server over real loopback sockets: pairing and forwarding,
// refusals, time-outs, resource caps and bandwidth metering.
#include "server/relay/relay_server.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "server/relay/relay_options.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/wait_until.h"

namespace {

using std::chrono::milliseconds;
using test::PeerSocket;

// A relay on its own io thread, without a router: keys come from addKeys.
class RelayFixture {
 public:
  // The relay is started on the io thread, and the port is read there right after start, because
  // the relay's state belongs to that thread. run() blocks until the lambda returns, so port_ is
  // set before the constructor ends. A non-zero error code fails the EXPECT but the fixture is
  // still built, so later steps fail instead of hanging.
  explicit RelayFixture(server::RelayOptions options = {}) : relay_(io_.io(), std::move(options)) {
    EXPECT_FALSE(io_.run([this] {
      auto error = relay_.start();
      port_ = relay_.port();
      return error;
    }));
  }
  // The relay is stopped on its own io thread. relay_ is destroyed before io_ because members go
  // in reverse order of declaration, so the io thread is still running while the relay is torn
  // down.
  ~RelayFixture() {
    io_.run([this] {
      relay_.stop();
      return 0;
    });
  }

  // Adds one key on the io thread; at(0) throws if addKeys returned none. Each call gets a new
  // random pair secret from credentialsFor, so two calls give two separate pairings.
  proto::RelayCredentials newCredentials() {
    auto keys = io_.run([this] { return relay_.addKeys(1); });
    return test::credentialsFor(keys.at(0), port_);
  }
  uint16_t port() const { return port_; }
  const server::RelayStats& stats() const { return relay_.stats(); }

 private:
  // Declared before relay_ because relay_ is built from io_.io() in the initializer list.
  test::IoThread io_;
  server::RelayServer relay_;
  uint16_t port_ = 0;
};

// Short pair and first-message deadlines, so the tests that wait for a time-out finish in under
// half a second each.
server::RelayOptions quickOptions() {
  server::RelayOptions options;
  options.pair_timeout = milliseconds(400);
  options.first_message_timeout = milliseconds(400);
  return options;
}

// The same seed always gives the same bytes, and the cast lets every byte value appear, zero
// included. This checks that forwarding is byte-exact, not just text-safe.
std::string randomText(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator());
  return out;
}

// Sends |data| from |from| while reading it at |to| (a thread each way, so a
// full socket buffer cannot stall the test).
std::string pass(PeerSocket& from, PeerSocket& to, const std::string& data) {
  // Captures by reference; join() below runs before |data| and |from| go out of scope.
  std::thread writer([&] { from.sendRaw(data); });
  // Blocks until data.size() bytes arrive. It returns empty if the connection ends first, so the
  // caller's comparison fails instead of hanging on a short read.
  std::string received = to.readExactly(data.size());
  writer.join();
  return received;
}

TEST(RelayServerTest, PairsTwoPeersAndForwardsBothWaysUnchanged) {
  RelayFixture relay;
  auto credentials = relay.newCredentials();
  PeerSocket host(relay.port());
  host.sendFirstMessage(credentials);
  // The first peer waits: nothing arrives until the second one is there.
  EXPECT_FALSE(host.readable(milliseconds(100)));
  PeerSocket controller(relay.port());
  controller.sendFirstMessage(credentials);
  ASSERT_TRUE(host.paired());
  ASSERT_TRUE(controller.paired());

  // 300 KiB up and 200 KiB down are larger than a loopback socket buffer usually holds, which is
  // why pass() reads and writes at the same time.
  const std::string up = randomText(300 * 1024, 1);
  const std::string down = randomText(200 * 1024, 2);
  EXPECT_EQ(pass(controller, host, up), up);
  EXPECT_EQ(pass(host, controller, down), down);
  // Expected total: 300 * 1024 + 200 * 1024 = 307200 + 204800 = 512000 bytes.
  EXPECT_EQ(relay.stats().paired, 1u);
  // Counted once each write has finished, which may be just after the reader
  // has the bytes.
  EXPECT_TRUE(test::waitUntil([&] { return relay.stats().bytes_forwarded == up.size() + down.size(); }))
      << relay.stats().bytes_forwarded;
}

struct RefusalCase {
  const char* name;
  // Sends a bad first message for |credentials| (a relay key of the fixture).
  std::function<void(PeerSocket&, const proto::RelayCredentials&)> send;
  // Pointer to the RelayStats counter that this case should raise to one. It lets one test body
  // check a different refusal reason for each case.
  std::atomic<uint64_t> server::RelayStats::*counter;
};

class RelayRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RelayRefusalTest, ClosesTheConnectionAndCountsIt) {
  RelayFixture relay(quickOptions());
  auto credentials = relay.newCredentials();
  PeerSocket peer(relay.port());
  GetParam().send(peer, credentials);
  EXPECT_TRUE(peer.closedByServer());
  // Dereferencing the member pointer gives the std::atomic, and == loads its value. waitUntil is
  // used because the counter can rise just after the socket is seen closed.
  EXPECT_TRUE(test::waitUntil([&] { return (relay.stats().*GetParam().counter) == 1; }));
  EXPECT_EQ(relay.stats().paired, 0u);
}

proto::PeerToRelay sealed(const proto::RelayCredentials& credentials) { return *peer::sealPeerToRelay(credentials); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayRefusalTest,
    ::testing::Values(RefusalCase{"UnknownKey",
                                  [](PeerSocket& peer, const proto::RelayCredentials& credentials) {
                                    // XOR with a nonzero mask always changes the id, so the relay
                                    // has no key under it; the rest of the credentials stay valid.
                                    auto other = credentials;
                                    other.mutable_key()->set_key_id(credentials.key().key_id() ^ 0x5a5a5a5a);
                                    peer.sendFirstMessage(sealed(other));
                                  },
                                  &server::RelayStats::refused_unknown_key},
                      RefusalCase{"TamperedSealedData",
                                  [](PeerSocket& peer, const proto::RelayCredentials& credentials) {
                                    // Flips one bit of the sealed payload after sealing. at(3)
                                    // throws if the sealed data is shorter than four bytes.
                                    auto message = sealed(credentials);
                                    message.mutable_data()->at(3) ^= 1;
                                    peer.sendFirstMessage(message);
                                  },
                                  &server::RelayStats::refused_bad_message},
                      RefusalCase{"SealedForAnotherKey",
                                  [](PeerSocket& peer, const proto::RelayCredentials& credentials) {
                                    // Keeps the id of a key the relay holds but seals with a newly
                                    // generated key. The expected counter is a bad message, not an
                                    // unknown key.
                                    auto other = credentials;
                                    *other.mutable_key() = peer::generateRelayKey(credentials.key().key_id())->key;
                                    peer.sendFirstMessage(sealed(other));
                                  },
                                  &server::RelayStats::refused_bad_message},
                      RefusalCase{"OversizedLength",
                                  [](PeerSocket& peer, const proto::RelayCredentials&) {
                                    // Only this four-byte frame header is sent, with no body.
                                    // Because the case expects refused_bad_message rather than a
                                    // first-message time-out, the relay must refuse on the header
                                    // alone.
                                    peer.sendRaw(std::string("\x00\x10\x00\x00", 4));
                                  },
                                  &server::RelayStats::refused_bad_message},
                      RefusalCase{"NotAMessage",
                                  [](PeerSocket& peer, const proto::RelayCredentials&) {
                                    // A correctly framed body that is not a valid PeerToRelay
                                    // message.
                                    peer.sendRaw(peer::frameMessage("\xff\xff\xff\xff"));
                                  },
                                  &server::RelayStats::refused_bad_message},
                      RefusalCase{"SilentPeer", [](PeerSocket&, const proto::RelayCredentials&) {},
                                  &server::RelayStats::first_message_timeouts},
                      RefusalCase{"HalfAFirstMessage",
                                  [](PeerSocket& peer, const proto::RelayCredentials& credentials) {
                                    // Only the first 20 bytes of a valid framed message are sent.
                                    // The relay keeps waiting for the rest, so this counts as a
                                    // first-message time-out, not as a bad message.
                                    peer.sendRaw(
                                        peer::frameMessage(sealed(credentials).SerializeAsString()).substr(0, 20));
                                  },
                                  &server::RelayStats::first_message_timeouts}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelayServerTest, KeyIsSingleUse) {
  RelayFixture relay(quickOptions());
  auto credentials = relay.newCredentials();
  PeerSocket a(relay.port()), b(relay.port());
  a.sendFirstMessage(credentials);
  b.sendFirstMessage(credentials);
  ASSERT_TRUE(a.paired());
  ASSERT_TRUE(b.paired());
  // A third peer with the same credentials, while the pair is still running.
  PeerSocket late(relay.port());
  late.sendFirstMessage(credentials);
  EXPECT_TRUE(late.closedByServer());
  // The late peer is refused by the used-key check, and active_sessions staying at one shows that
  // the running pair is not disturbed.
  EXPECT_EQ(relay.stats().refused_used_key, 1u);
  EXPECT_EQ(relay.stats().active_sessions, 1u);
}

TEST(RelayServerTest, SecondPeerWithAnotherSecretDoesNotTakeTheWaitingPeersPlace) {
  RelayFixture relay(quickOptions());
  auto credentials = relay.newCredentials();
  PeerSocket first(relay.port());
  first.sendFirstMessage(credentials);
  auto forged = credentials;
  // The same key with a fresh random secret. The relay must close the intruder instead of pairing
  // it with |first|.
  forged.set_secret(peer::randomBytes(peer::kPairSecretBytes));
  PeerSocket intruder(relay.port());
  intruder.sendFirstMessage(forged);
  EXPECT_TRUE(intruder.closedByServer());
  EXPECT_EQ(relay.stats().paired, 0u);
}

TEST(RelayServerTest, ReplayOfTheWaitingPeersMessageIsRefused) {
  RelayFixture relay(quickOptions());
  auto credentials = relay.newCredentials();
  const auto message = sealed(credentials);
  PeerSocket first(relay.port());
  // The exact sealed bytes are sent twice. The second copy on a new connection is refused, so
  // holding a copy of the message is not enough to pair.
  first.sendFirstMessage(message);
  PeerSocket replay(relay.port());
  replay.sendFirstMessage(message);
  EXPECT_TRUE(replay.closedByServer());
  EXPECT_EQ(relay.stats().paired, 0u);
}

TEST(RelayServerTest, LonePeerTimesOutAndItsKeyIsSpent) {
  RelayFixture relay(quickOptions());
  auto credentials = relay.newCredentials();
  PeerSocket lone(relay.port());
  lone.sendFirstMessage(credentials);
  // Closed after the 400 ms pair deadline of quickOptions.
  EXPECT_TRUE(lone.closedByServer());
  EXPECT_EQ(relay.stats().pair_timeouts, 1u);
  PeerSocket late(relay.port());
  late.sendFirstMessage(credentials);
  EXPECT_TRUE(late.closedByServer());
  // The time-out spent the key, so the same credentials are refused afterwards.
  EXPECT_EQ(relay.stats().refused_used_key, 1u);
}

TEST(RelayServerTest, PeerLeavingMidSessionClosesTheOtherSide) {
  RelayFixture relay;
  auto credentials = relay.newCredentials();
  PeerSocket a(relay.port()), b(relay.port());
  a.sendFirstMessage(credentials);
  b.sendFirstMessage(credentials);
  ASSERT_TRUE(a.paired());
  ASSERT_TRUE(b.paired());
  EXPECT_EQ(pass(a, b, "hello"), "hello");
  // Closing one side ends the session. The relay then closes b, and open_connections falls back to
  // zero once both sockets are released.
  a.close();
  EXPECT_TRUE(b.closedByServer());
  EXPECT_TRUE(
      test::waitUntil([&] { return relay.stats().sessions_ended == 1 && relay.stats().open_connections == 0; }));
}

TEST(RelayServerTest, FloodOfSilentConnectionsDoesNotStarveARealPair) {
  auto options = quickOptions();
  // Longer than the usual 400 ms, so the 20 admitted flood sockets are still held open while the
  // real pair below connects and forwards.
  options.first_message_timeout = milliseconds(1500);
  options.connections_per_source = 20;
  RelayFixture relay(options);
  // One address opens twice its share of connections and says nothing.
  std::vector<std::unique_ptr<PeerSocket>> flood;
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<PeerSocket>(relay.port(), "127.0.0.2"));
  EXPECT_TRUE(test::waitUntil([&] { return relay.stats().refused_source_cap == 20; }));

  // Meanwhile a real pair from another address is served in full.
  auto credentials = relay.newCredentials();
  PeerSocket a(relay.port()), b(relay.port());
  a.sendFirstMessage(credentials);
  b.sendFirstMessage(credentials);
  ASSERT_TRUE(a.paired());
  ASSERT_TRUE(b.paired());
  EXPECT_EQ(pass(a, b, "still served"), "still served");

  // The silent ones are dropped at the first-message deadline.
  EXPECT_TRUE(test::waitUntil([&] { return relay.stats().first_message_timeouts == 20; }));
  for (auto& socket : flood) EXPECT_TRUE(socket->closedByServer());
  EXPECT_TRUE(test::waitUntil([&] { return relay.stats().open_connections == 2; }));
}

TEST(RelayServerTest, ConnectionsPerSourceAreCapped) {
  auto options = quickOptions();
  // A long deadline, so the three held sockets cannot time out while the cap is checked.
  options.first_message_timeout = milliseconds(5000);
  options.connections_per_source = 3;
  RelayFixture relay(options);
  std::vector<std::unique_ptr<PeerSocket>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<PeerSocket>(relay.port(), "127.0.0.3"));
  ASSERT_TRUE(test::waitUntil([&] { return relay.stats().open_connections == 3; }));
  PeerSocket fourth(relay.port(), "127.0.0.3");
  EXPECT_TRUE(fourth.closedByServer());
  EXPECT_EQ(relay.stats().refused_source_cap, 1u);
  // The three within the cap are still open, and another address still gets in.
  for (auto& socket : held) EXPECT_FALSE(socket->readable(milliseconds(0)));
  PeerSocket other(relay.port(), "127.0.0.4");
  EXPECT_TRUE(test::waitUntil([&] { return relay.stats().open_connections == 4; }));
}

struct BandwidthCase {
  const char* name;
  // Bytes per second; 0 means unlimited.
  double session_rate;  // bytes a second, 0 unlimited
  double total_rate;
  bool throttled;
};

class RelayBandwidthTest : public ::testing::TestWithParam<BandwidthCase> {};

// Counts the forwards a cap held back; never times the transfer.
TEST_P(RelayBandwidthTest, CapsHoldBackForwardingAndLoseNothing) {
  auto options = quickOptions();
  options.session_bytes_per_second = GetParam().session_rate;
  options.total_bytes_per_second = GetParam().total_rate;
  // 32 KiB bursts on both buckets. A 512 KiB transfer at a 2e6 byte/s cap must use more than the
  // burst, so any capped case has to hold back at least one forward.
  options.session_burst_bytes = 32 * 1024;
  options.total_burst_bytes = 32 * 1024;
  RelayFixture relay(options);
  auto credentials = relay.newCredentials();
  PeerSocket a(relay.port()), b(relay.port());
  a.sendFirstMessage(credentials);
  b.sendFirstMessage(credentials);
  ASSERT_TRUE(a.paired());
  ASSERT_TRUE(b.paired());
  const std::string data = randomText(512 * 1024, 3);
  EXPECT_EQ(pass(a, b, data), data);
  if (GetParam().throttled) {
    EXPECT_GT(relay.stats().throttled, 0u);
  } else {
    EXPECT_EQ(relay.stats().throttled, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayBandwidthTest,
                         ::testing::Values(BandwidthCase{"Unlimited", 0, 0, false},
                                           BandwidthCase{"SessionCap", 2e6, 0, true},
                                           BandwidthCase{"TotalCap", 0, 2e6, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
