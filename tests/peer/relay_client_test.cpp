// The relay client against a relay on loopback: joining, refusals and
// time-outs as the caller sees them.
#include "peer/relay_client.h"

#include <gtest/gtest.h>

#include "peer/message_stream.h"
#include "server/relay/relay_server.h"
#include "tests/server/relay_test_env.h"

namespace {

using std::chrono::milliseconds;

class RelayClientTest : public ::testing::Test {
 protected:
  // The relay refuses a peer left without a partner after 300 ms, so the lone-peer cases end
  // quickly.
  void SetUp() override {
    server::RelayOptions options;
    options.pair_timeout = milliseconds(300);
    relay_ = std::make_unique<server::RelayServer>(server_io_.io(), options);
    // A true result from start() means it failed, so false means the relay is listening.
    ASSERT_FALSE(server_io_.run([this] { return relay_->start(); }));
  }
  void TearDown() override {
    server_io_.run([this] {
      relay_->stop();
      return 0;
    });
  }

  // Adds one key on the server's thread and turns it into credentials that point at the relay's
  // port.
  proto::RelayCredentials credentials() {
    auto keys = server_io_.run([this] { return relay_->addKeys(1); });
    return test::credentialsFor(keys.at(0), relay_->port());
  }

  // Joins with each of |all| at once; the errors in order.
  std::vector<std::error_code> join(const std::vector<proto::RelayCredentials>& all,
                                    milliseconds timeout = milliseconds(5000)) {
    // Each join gets a promise, set from its callback on the client thread; the test thread blocks
    // on all of them below.
    std::vector<std::promise<std::error_code>> done(all.size());
    std::vector<asio::ip::tcp::socket> sockets;
    // The client is made and reset only inside client_io_.run, so it never runs on the test
    // thread.
    std::unique_ptr<peer::RelayClient> client;  // lives and dies on its io thread
    client_io_.run([&] {
      client = std::make_unique<peer::RelayClient>(client_io_.io(), timeout);
      for (std::size_t i = 0; i < all.size(); ++i) {
        // The callback holds the locals by reference. join() waits for every promise before it
        // returns, so each callback has run by then.
        client->join(all[i], [&, i](std::error_code error, asio::ip::tcp::socket socket) {
          // A callback gets an open socket exactly when there is no error.
          EXPECT_EQ(socket.is_open(), !error);
          if (!error) sockets.push_back(std::move(socket));
          done[i].set_value(error);
        });
      }
      return 0;
    });
    std::vector<std::error_code> errors;
    // Errors are collected in the order of |all|, whatever order the joins finish in.
    for (auto& promise : done) errors.push_back(promise.get_future().get());
    // Sockets and client are dropped on their own io thread, after every callback has fired.
    client_io_.run([&] {
      sockets.clear();
      client.reset();
      return 0;
    });
    return errors;
  }

  test::IoThread server_io_;
  test::IoThread client_io_;
  std::unique_ptr<server::RelayServer> relay_;
};

TEST_F(RelayClientTest, BothPeersGetAPairedSocket) {
  auto both = credentials();
  // Both joins use the same credentials, so the relay pairs them and counts one pair.
  EXPECT_EQ(join({both, both}), (std::vector<std::error_code>{{}, {}}));
  EXPECT_EQ(relay_->stats().paired, 1u);
}

TEST_F(RelayClientTest, RefusalsReachTheCaller) {
  auto unknown = credentials();
  // A key id one above the issued one names a key the relay does not hold.
  unknown.mutable_key()->set_key_id(unknown.key().key_id() + 1);
  auto unsealable = credentials();
  // A one-byte secret cannot be sealed, which the client reports as kMalformed.
  unsealable.set_secret("x");
  auto lone = credentials();
  auto closed_port = credentials();
  closed_port.set_port(1);  // nothing listens there on loopback
  const auto errors = join({unknown, unsealable, lone, closed_port});
  EXPECT_EQ(errors[0], peer::MessageError::kRefused);
  EXPECT_EQ(errors[1], peer::MessageError::kMalformed);
  // With no second peer, the relay's 300 ms pair time-out ends the wait before the client's 5000
  // ms one does.
  EXPECT_EQ(errors[2], peer::MessageError::kRefused);  // the relay's pair time-out
  EXPECT_EQ(errors[3], asio::error::connection_refused);
}

// At 100 ms the client's own limit comes before the relay's 300 ms pair time-out, so the caller
// sees kTimedOut.
TEST_F(RelayClientTest, OwnTimeOutEndsAWaitLongerThanItAllows) {
  auto lone = credentials();
  EXPECT_EQ(join({lone}, milliseconds(100)), (std::vector<std::error_code>{peer::MessageError::kTimedOut}));
}

}  // namespace
