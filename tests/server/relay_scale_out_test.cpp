// Several zr-relay processes behind one zr-router, as an operator scales out:
// the router hands sessions out over every registered relay in turn, and a
// relay that stops takes only the sessions it carried with it; new requests
// then all go to the relays that are left. Peers use the peer library's
// router and relay clients and then pass their own bytes from the test's
// thread.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "peer/relay_client.h"
#include "peer/router_client.h"
#include "tests/server/relay_test_env.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const std::map<std::string, std::string> kRelaySecrets = {
    {"relay-1", "1111111111111111111111111111111111111111111111111111111111111111"},
    {"relay-2", "2222222222222222222222222222222222222222222222222222222222222222"}};

// One relayed session: the two peers' paired sockets and the relay's port.
struct Session {
  uint16_t relay_port = 0;
  std::unique_ptr<test::PeerSocket> host;
  std::unique_ptr<test::PeerSocket> controller;
};

// |bytes| written by |from| arrive unchanged at |to|.
bool carries(test::PeerSocket& from, test::PeerSocket& to, const std::string& bytes) {
  from.sendRaw(bytes);
  return to.readable(seconds(10)) && to.readExactly(bytes.size()) == bytes;
}

bool carriesBothWays(Session& session, const std::string& tag) {
  return carries(*session.host, *session.controller, "to the controller " + tag) &&
         carries(*session.controller, *session.host, "to the host " + tag);
}

// Runs zr-router and the relays as processes; the test's clients run on an
// io thread of their own. Used by the test's thread.
class RelayScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_port_ = test::freeLoopbackPort();
    relay_link_port_ = test::freeLoopbackPort();
    std::string relays;
    for (const auto& [name, secret] : kRelaySecrets) {
      relays += std::string(relays.empty() ? "" : ",") + R"({"name":")" + name + R"(","secret":")" + secret + R"("})";
    }
    const auto config =
        dir_.writeFile("router.json", R"({"relays":[)" + relays + R"(],"requestsPerSecond":100,"requestBurst":100})");
    router_ = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
        {bin_ + "/zr-router", "--config=" + config.string(), "--peer-listen=127.0.0.1:" + std::to_string(peer_port_),
         "--relay-listen=127.0.0.1:" + std::to_string(relay_link_port_)},
        {},
        {},
        dir_.path() / "router.log"});
    ASSERT_TRUE(test::waitUntil([&] { return test::isLoopbackPortOpen(relay_link_port_); }));
    for (const auto& [name, secret] : kRelaySecrets) startRelay(name, secret);
    io_.run([this] {
      router_client_ = std::make_unique<peer::RouterClient>(
          io_.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), peer_port_));
      relay_client_ = std::make_unique<peer::RelayClient>(io_.io());
      return 0;
    });
  }

  void TearDown() override {
    io_.run([this] {
      router_client_.reset();
      relay_client_.reset();
      return 0;
    });
    relays_.clear();
    router_.reset();
    // However the relays went, the keys and secrets stayed out of the logs.
    for (const auto& [name, secret] : kRelaySecrets) {
      EXPECT_EQ(dir_.readFile(name + ".log").find(secret), std::string::npos);
      EXPECT_EQ(dir_.readFile("router.log").find(secret), std::string::npos);
    }
  }

  void startRelay(const std::string& name, const std::string& secret) {
    const auto config =
        dir_.writeFile(name + ".json", R"({"name":")" + name + R"(","secret":")" + secret + R"(","poolSize":16})");
    relay_ports_[name] = test::freeLoopbackPort();
    relays_[name] = std::make_unique<test::ChildProcess>(test::ChildProcess::Options{
        {bin_ + "/zr-relay", "--config=" + config.string(), "--listen=127.0.0.1:" + std::to_string(relay_ports_[name]),
         "--router=127.0.0.1:" + std::to_string(relay_link_port_)},
        {},
        {},
        dir_.path() / (name + ".log")});
  }

  // One connection request through the router client.
  proto::ConnectionOffer ask() {
    std::promise<std::pair<std::error_code, proto::ConnectionOffer>> answer;
    io_.run([&] {
      router_client_->requestConnection(7, [&answer](std::error_code error, proto::ConnectionOffer offer) {
        answer.set_value({error, std::move(offer)});
      });
      return 0;
    });
    auto [error, offer] = answer.get_future().get();
    EXPECT_FALSE(error) << error.message();
    return offer;
  }

  // Both peers join the offer's relay; null (and a failure) when either
  // was not paired.
  std::unique_ptr<Session> pair(const proto::ConnectionOffer& offer) {
    std::promise<std::pair<std::error_code, asio::ip::tcp::socket>> ends[2];
    io_.run([&] {
      for (auto& end : ends) {
        relay_client_->join(offer.relay_credentials(), [&end](std::error_code error, asio::ip::tcp::socket socket) {
          end.set_value({error, std::move(socket)});
        });
      }
      return 0;
    });
    auto host = ends[0].get_future().get();
    auto controller = ends[1].get_future().get();
    if (host.first || controller.first) {
      ADD_FAILURE() << "not paired: " << host.first.message() << " / " << controller.first.message();
      return nullptr;
    }
    auto session = std::make_unique<Session>();
    session->relay_port = static_cast<uint16_t>(offer.relay_credentials().port());
    session->host = std::make_unique<test::PeerSocket>(std::move(host.second));
    session->controller = std::make_unique<test::PeerSocket>(std::move(controller.second));
    return session;
  }

  const std::string bin_ = ZR_TEST_BIN_DIR;
  test::TempDir dir_;
  uint16_t peer_port_ = 0;
  uint16_t relay_link_port_ = 0;
  std::unique_ptr<test::ChildProcess> router_;
  std::map<std::string, std::unique_ptr<test::ChildProcess>> relays_;
  std::map<std::string, uint16_t> relay_ports_;
  test::IoThread io_;
  std::unique_ptr<peer::RouterClient> router_client_;
  std::unique_ptr<peer::RelayClient> relay_client_;
};

TEST_F(RelayScaleOutTest, SessionsSpreadOverTheRelaysAndALostRelayEndsOnlyItsOwn) {
  const uint16_t lost_port = relay_ports_["relay-1"];
  const uint16_t kept_port = relay_ports_["relay-2"];
  std::vector<std::unique_ptr<Session>> sessions;

  // The relays register in their own time: take sessions until each relay
  // has carried one.
  std::set<uint16_t> used;
  ASSERT_TRUE(test::waitUntil(
      [&] {
        const auto offer = ask();
        if (offer.error_code() != proto::ConnectionOffer::SUCCESS) return false;
        sessions.push_back(pair(offer));
        if (sessions.back()) used.insert(sessions.back()->relay_port);
        return used.size() == 2;
      },
      seconds(10), milliseconds(100)));
  ASSERT_TRUE(std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s != nullptr; }));
  EXPECT_EQ(used, (std::set<uint16_t>{lost_port, kept_port}));

  // With both registered, the offers take the relays in turn.
  std::map<uint16_t, int> per_relay;
  for (int i = 0; i < 4; ++i) {
    const auto offer = ask();
    ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS);
    const uint16_t port = static_cast<uint16_t>(offer.relay_credentials().port());
    EXPECT_NE(port, sessions.back()->relay_port) << "two sessions in a row on one relay";
    ++per_relay[port];
    sessions.push_back(pair(offer));
    ASSERT_TRUE(sessions.back());
  }
  EXPECT_EQ(per_relay[lost_port], 2);
  EXPECT_EQ(per_relay[kept_port], 2);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    EXPECT_TRUE(carriesBothWays(*sessions[i], "before #" + std::to_string(i))) << "session " << i;
  }

  // The operator stops relay-1.
  const int status = relays_["relay-1"]->stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int ended = 0, kept = 0;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    auto& session = *sessions[i];
    if (session.relay_port == lost_port) {
      EXPECT_TRUE(session.host->closedByServer()) << "session " << i;
      EXPECT_TRUE(session.controller->closedByServer()) << "session " << i;
      ++ended;
    } else {
      EXPECT_TRUE(carriesBothWays(session, "after #" + std::to_string(i))) << "session " << i;
      ++kept;
    }
  }
  EXPECT_GE(ended, 2);
  EXPECT_GE(kept, 2);

  // Once the router has seen the link go, every new request gets relay-2.
  ASSERT_TRUE(
      test::waitUntil([&] { return dir_.readFile("router.log").find("relay \"relay-1\" left") != std::string::npos; }));
  for (int i = 0; i < 4; ++i) {
    const auto offer = ask();
    ASSERT_EQ(offer.error_code(), proto::ConnectionOffer::SUCCESS);
    EXPECT_EQ(offer.relay_credentials().port(), kept_port);
    auto session = pair(offer);
    ASSERT_TRUE(session);
    EXPECT_TRUE(carriesBothWays(*session, "new #" + std::to_string(i)));
  }
}

}  // namespace
