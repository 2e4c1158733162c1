// The handshake and channel over real loopback TCP on one io_context
// thread: a session opens and carries messages both ways, keep-alives hold a
// quiet session open, and wrong passwords, silent peers and oversize frames
// close the link with a reason.
#include "peer/peer_link.h"

#include <gtest/gtest.h>

#include <optional>

#include "tests/peer/handshake_driver.h"

namespace {

using namespace std::chrono_literals;

class RecordingListener : public peer::PeerLink::Listener {
 public:
  void onLinkOpened(peer::PeerLink*) override { ++opened; }
  void onLinkMessage(peer::PeerLink*, std::string payload) override { messages.push_back(std::move(payload)); }
  void onLinkClosed(peer::PeerLink*, const std::string& why) override { reason = why; }

  int opened = 0;
  std::vector<std::string> messages;
  std::optional<std::string> reason;
};

class PeerLinkTest : public ::testing::Test {
 protected:
  PeerLinkTest() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  // A connected pair of loopback sockets.
  std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> connectedPair() {
    asio::ip::tcp::socket client(io_);
    client.connect(acceptor_.local_endpoint());
    asio::ip::tcp::socket host = acceptor_.accept();
    return {std::move(client), std::move(host)};
  }

  // Runs the loop until |done| holds (or a generous limit passes).
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io_.restart();
      io_.run_for(10ms);
    }
    return done();
  }
  void runFor(std::chrono::milliseconds span) {
    io_.restart();
    io_.run_for(span);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  peer::LoginThrottle throttle_;
  RecordingListener client_listener_;
  RecordingListener host_listener_;
};

TEST_F(PeerLinkTest, SessionOpensCarriesMessagesAndStaysAliveWhileQuiet) {
  auto [client_socket, host_socket] = connectedPair();
  peer::PeerLinkTiming timing;
  timing.keep_alive = 50ms;
  timing.idle = 1000ms;
  auto host = peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw-123"), &throttle_,
                                        &host_listener_, timing);
  auto client =
      peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("pw-123"), &client_listener_, timing);
  ASSERT_TRUE(runUntil([&] { return client_listener_.opened == 1 && host_listener_.opened == 1; }));
  EXPECT_EQ(host->hostHandshake()->clientRequest().session_response().computer_name(), "helper-laptop");
  EXPECT_EQ(client->clientHandshake()->serverRequest().session_challenge().computer_name(), "office-pc");

  ASSERT_TRUE(client->send("ping"));
  ASSERT_TRUE(host->send(std::string(300000, 'v')));
  ASSERT_TRUE(runUntil([&] { return !host_listener_.messages.empty() && !client_listener_.messages.empty(); }));
  EXPECT_EQ(host_listener_.messages, std::vector<std::string>{"ping"});
  EXPECT_EQ(client_listener_.messages.at(0).size(), 300000u);

  // Three idle periods without a message: only keep-alives hold it open.
  runFor(3000ms);
  EXPECT_FALSE(client_listener_.reason.has_value()) << *client_listener_.reason;
  EXPECT_FALSE(host_listener_.reason.has_value()) << *host_listener_.reason;
  EXPECT_TRUE(client->open());
  EXPECT_TRUE(host->open());

  client->close();
  ASSERT_TRUE(runUntil([&] { return host_listener_.reason.has_value(); }));
  EXPECT_FALSE(client_listener_.reason.has_value());  // close() tells nobody
  EXPECT_FALSE(host->send("after"));
}

TEST_F(PeerLinkTest, WrongPasswordReachesTheClientBeforeTheLinkCloses) {
  auto [client_socket, host_socket] = connectedPair();
  auto host =
      peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw-123"), &throttle_, &host_listener_);
  auto client = peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("guess"), &client_listener_);
  ASSERT_TRUE(runUntil([&] { return client_listener_.reason && host_listener_.reason; }));
  EXPECT_EQ(*client_listener_.reason, "handshake failed: wrong password");
  EXPECT_EQ(*host_listener_.reason, "handshake failed: wrong password");
  EXPECT_EQ(client->clientHandshake()->attemptsLeft(), 4);
  EXPECT_EQ(client_listener_.opened + host_listener_.opened, 0);
  EXPECT_FALSE(client->send("x"));
}

struct MisbehavingPeerCase {
  const char* name;
  std::string sends;  // raw bytes from the other end
  std::string reason;
};

TEST_F(PeerLinkTest, MisbehavingPeerBeforeTheHandshakeIsCut) {
  const MisbehavingPeerCase cases[] = {
      {"silent", "", "handshake took too long"},
      {"oversize frame", std::string("\x7f\xff\xff\xff", 4), "frame above the size cap"},
      {"garbage frame", std::string("\x00\x00\x00\x03\x01\xff\xff", 7),
       "handshake failed: malformed or unexpected message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingListener listener;
    auto [raw, host_socket] = connectedPair();
    peer::PeerLinkTiming timing;
    timing.handshake = 300ms;
    auto host =
        peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw"), &throttle_, &listener, timing);
    if (!c.sends.empty()) asio::write(raw, asio::buffer(c.sends));
    ASSERT_TRUE(runUntil([&] { return listener.reason.has_value(); }));
    EXPECT_EQ(*listener.reason, c.reason);
  }
}

TEST_F(PeerLinkTest, PeerThatStopsSendingIsDroppedAfterTheIdleTime) {
  auto [client_socket, host_socket] = connectedPair();
  peer::PeerLinkTiming quiet_client;
  quiet_client.keep_alive = 1h;  // never sends a keep-alive
  quiet_client.idle = 1h;
  peer::PeerLinkTiming host_timing;
  host_timing.idle = 300ms;
  auto host = peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw"), &throttle_, &host_listener_,
                                        host_timing);
  auto client =
      peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("pw"), &client_listener_, quiet_client);
  ASSERT_TRUE(runUntil([&] { return host_listener_.reason.has_value(); }));
  EXPECT_EQ(host_listener_.opened, 1);
  EXPECT_EQ(*host_listener_.reason, "peer silent too long");
}

// The frames queued before closeAfterFlush() reach the peer, whole and in
// order, and then the link ends; large ones make sure they are still being
// written when the link is asked to close.
TEST_F(PeerLinkTest, CloseAfterFlushDeliversTheLastFramesBeforeClosing) {
  auto [client_socket, host_socket] = connectedPair();
  auto host = peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw"), &throttle_, &host_listener_);
  auto client = peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("pw"), &client_listener_);
  ASSERT_TRUE(runUntil([&] { return client_listener_.opened == 1 && host_listener_.opened == 1; }));

  const std::vector<std::string> sent = {std::string(2 << 20, 'a'), std::string(2 << 20, 'b'),
                                         std::string(2 << 20, 'c'), R"({"state":"refused"})"};
  for (const auto& payload : sent) ASSERT_TRUE(host->send(payload));
  host->closeAfterFlush();
  EXPECT_FALSE(host->open());
  EXPECT_FALSE(host->send("too late"));

  ASSERT_TRUE(runUntil([&] { return client_listener_.reason.has_value(); }));
  EXPECT_EQ(*client_listener_.reason, "peer closed the connection");
  ASSERT_EQ(client_listener_.messages.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(client_listener_.messages[i] == sent[i]) << "message " << i;
  EXPECT_FALSE(host_listener_.reason.has_value());  // the closing side is not told
}

// A peer that takes nothing more cannot keep a closing link (and its socket)
// alive: after the flush time the link closes and lets go of itself.
TEST_F(PeerLinkTest, CloseAfterFlushGivesUpOnAPeerThatStopsReading) {
  // The client runs on a loop of its own, which stops turning once the link
  // is open: its socket is then read by nobody.
  asio::io_context client_io;
  asio::ip::tcp::socket client_socket(client_io);
  client_socket.connect(acceptor_.local_endpoint());
  asio::ip::tcp::socket host_socket = acceptor_.accept();
  peer::PeerLinkTiming timing;
  timing.flush = 200ms;
  auto host =
      peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw"), &throttle_, &host_listener_, timing);
  auto client = peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("pw"), &client_listener_);
  ASSERT_TRUE(runUntil([&] {
    client_io.restart();
    client_io.run_for(5ms);
    return client_listener_.opened == 1 && host_listener_.opened == 1;
  }));

  // Far more than the loopback socket buffers hold.
  constexpr int kSent = 16;
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(host->send(std::string(2 << 20, static_cast<char>('a' + i))));
  host->closeAfterFlush();
  std::weak_ptr<peer::PeerLink> closing = host;
  host.reset();
  ASSERT_TRUE(runUntil([&] { return closing.expired(); })) << "the closing link still waits for the peer";
  EXPECT_FALSE(host_listener_.reason.has_value());

  // The client, back to reading, finds the stream cut short.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!client_listener_.reason && std::chrono::steady_clock::now() < end) {
    client_io.restart();
    client_io.run_for(10ms);
  }
  ASSERT_TRUE(client_listener_.reason.has_value());
  EXPECT_LT(client_listener_.messages.size(), static_cast<size_t>(kSent));
}

}  // namespace

// A sender that must not outrun its peer watches the link's backlog: it grows
// while the peer reads nothing and is back to zero once the peer has read all.
TEST(PeerLinkBacklogTest, PendingWriteBytesGrowWhileThePeerDoesNotReadAndDrainWhenItDoes) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::ip::tcp::socket client_socket(io);
  client_socket.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket host_socket = acceptor.accept();
  peer::LoginThrottle throttle;
  RecordingListener host_listener;
  RecordingListener client_listener;
  auto run_until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      io.restart();
      io.run_for(10ms);
    }
    return done();
  };
  auto host = peer::PeerLink::startHost(std::move(host_socket), test::hostOptions("pw"), &throttle, &host_listener, {});
  auto client = peer::PeerLink::startClient(std::move(client_socket), test::clientOptions("pw"), &client_listener, {});
  ASSERT_TRUE(run_until([&] { return host_listener.opened == 1 && client_listener.opened == 1; }));
  ASSERT_EQ(host->pendingWriteBytes(), 0u);

  // The client's loop does not run: nothing is read, so the socket buffers
  // fill up and the rest stays on the host's queue.
  const std::string chunk(1 << 20, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(host->send(chunk));
  EXPECT_GT(host->pendingWriteBytes(), 8u * chunk.size());
  EXPECT_LE(host->pendingWriteBytes(), 32u * (chunk.size() + 64));

  ASSERT_TRUE(run_until([&] { return client_listener.messages.size() == 32; }));
  EXPECT_EQ(host->pendingWriteBytes(), 0u);
  host->close();
  client->close();
}
