// The router client against a router (and against a server that never
// answers) on loopback.
#include "peer/router_client.h"

#include <gtest/gtest.h>

#include "peer/message_stream.h"
#include "server/router/router_server.h"
#include "tests/server/relay_test_env.h"

namespace {

using std::chrono::milliseconds;

std::pair<std::error_code, proto::ConnectionOffer> ask(test::IoThread& io, uint16_t port,
                                                       milliseconds timeout = milliseconds(5000)) {
  // The promise carries the callback's result from the io thread to the calling thread, which
  // blocks on its future below; set_value can be called only once per promise, so one request gets
  // one answer.
  std::promise<std::pair<std::error_code, proto::ConnectionOffer>> answer;
  std::unique_ptr<peer::RouterClient> client;  // lives and dies on its io thread
  // The client is built and asked on its own io thread, so the callback also runs there and the
  // test thread only waits.
  io.run([&] {
    client = std::make_unique<peer::RouterClient>(
        io.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), timeout);
    client->requestConnection(9, [&](std::error_code error, proto::ConnectionOffer offer) {
      answer.set_value({error, std::move(offer)});
    });
    return 0;
  });
  auto result = answer.get_future().get();
  // The client is destroyed on its io thread too, and only after the answer has arrived, so it is
  // never touched from two threads.
  io.run([&] {
    client.reset();
    return 0;
  });
  return result;
}

TEST(RouterClientTest, GetsTheRoutersAnswer) {
  // Router and client run on separate io threads, so the client thread blocking on nothing here
  // cannot stall the router.
  test::IoThread server_io, client_io;
  server::RouterServer router(server_io.io(), {});
  // run returns the lambda's result; an empty error from start means the router is listening.
  ASSERT_FALSE(server_io.run([&] { return router.start(); }));
  auto [error, offer] = ask(client_io, router.peerPort());
  EXPECT_FALSE(error);
  // No relay registered: the answer says so rather than failing.
  EXPECT_EQ(offer.error_code(), proto::ConnectionOffer::KEY_POOL_EMPTY);
  server_io.run([&] {
    router.stop();
    return 0;
  });
}

TEST(RouterClientTest, ServerThatNeverAnswersTimesOut) {
  test::IoThread client_io;
  asio::io_context io;
  // Binding to port 0 picks a free port. The acceptor's io_context is never run and accept is
  // never called, so the connection waits in the listen queue and no byte ever comes back, which
  // leaves the 200 ms timeout as the only way out.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto [error, offer] = ask(client_io, silent.local_endpoint().port(), milliseconds(200));
  EXPECT_EQ(error, peer::MessageError::kTimedOut);
}

TEST(RouterClientTest, GarbageAnswerIsMalformed) {
  test::IoThread client_io;
  asio::io_context io;
  asio::ip::tcp::acceptor server(io, {asio::ip::make_address("127.0.0.1"), 0});
  // A one-shot server: it reads the request once, answers with a framed body the client cannot
  // parse, then waits.
  std::thread answer([&] {
    auto socket = server.accept();
    char request[64];
    socket.read_some(asio::buffer(request));
    asio::write(socket, asio::buffer(peer::frameMessage("\x12\x05\xff\xff")));
    std::error_code ignored;
    // Holding the socket open until the client closes means the client's error comes from the bad
    // frame, not from the connection ending.
    socket.read_some(asio::buffer(request), ignored);  // until the client closes
  });
  auto [error, offer] = ask(client_io, server.local_endpoint().port());
  EXPECT_EQ(error, peer::MessageError::kMalformed);
  // ask has already destroyed the client, closing its socket, so the thread's last read returns
  // and join does not hang.
  answer.join();
}

}  // namespace
