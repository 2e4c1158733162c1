// Test environment for the relay and router: an io_context on a thread of
// its own that runs the servers in-process on free loopback ports, and
// blocking loopback sockets that play peers byte by byte.
#pragma once

#include <poll.h>

#include <asio.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "peer/message_stream.h"
#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"
#include "proto/relay_peer.pb.h"
#include "proto/router_common.pb.h"

namespace test {

// An io_context run by a thread of its own until the object goes.
class IoThread {
 public:
  IoThread() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

  // Runs |fn| on the io thread and returns its result.
  template <typename Fn>
  auto run(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// Credentials for one of a relay's keys, as the router would hand them out.
inline proto::RelayCredentials credentialsFor(const proto::RelayKey& key, uint16_t port) {
  proto::RelayCredentials credentials;
  credentials.set_host("127.0.0.1");
  credentials.set_port(port);
  *credentials.mutable_key() = key;
  credentials.set_secret(peer::randomBytes(peer::kPairSecretBytes));
  return credentials;
}

// A blocking peer socket on the test's thread.
class PeerSocket {
 public:
  // Connects to 127.0.0.1:|port|, from |source| (any 127.x.y.z address).
  explicit PeerSocket(uint16_t port, const std::string& source = "127.0.0.1") : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(source), 0});
    socket_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  // Takes over a socket a client already paired (peer::RelayClient's), to
  // play that peer from the test's thread. The socket stays bound to its
  // client's io_context, which must outlive this object.
  explicit PeerSocket(asio::ip::tcp::socket paired) : socket_(std::move(paired)) {}

  void sendRaw(const std::string& bytes) { asio::write(socket_, asio::buffer(bytes)); }
  void sendFirstMessage(const proto::PeerToRelay& message) { sendRaw(peer::frameMessage(message.SerializeAsString())); }
  void sendFirstMessage(const proto::RelayCredentials& credentials) {
    sendFirstMessage(*peer::sealPeerToRelay(credentials));
  }

  // Whether something (data or the end) is there to read within |limit|.
  bool readable(std::chrono::milliseconds limit) {
    pollfd fd{socket_.native_handle(), POLLIN, 0};
    return ::poll(&fd, 1, static_cast<int>(limit.count())) == 1;
  }
  // True once the relay closed the connection (within |limit|).
  bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char byte;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!readable(std::chrono::milliseconds(50))) continue;
      std::error_code error;
      const std::size_t n = socket_.read_some(asio::buffer(&byte, 1), error);
      if (error) return true;
      if (n == 0) return true;
    }
    return false;
  }
  // True when the relay's paired byte arrives within |limit|.
  bool paired(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (!readable(limit)) return false;
    uint8_t byte = 0;
    std::error_code error;
    return asio::read(socket_, asio::buffer(&byte, 1), error) == 1 && byte == peer::kRelayPairedByte;
  }
  // Reads exactly |count| bytes (empty if the connection ends first).
  std::string readExactly(std::size_t count) {
    std::string out(count, '\0');
    std::error_code error;
    asio::read(socket_, asio::buffer(out), error);
    if (error) return {};
    return out;
  }
  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

}  // namespace test
