// zr-relay's forwarding against a bare TCP forward, in the same run.
//
//  - Throughput: 16 MiB a round from one loopback socket to another through
//    the relay (in-process, bandwidth caps off) and through a bare forwarder
//    (one io thread, read 16 KiB, write it, read again: the least a forwarder
//    does). Goal: relay at least 0.8x the bare forward.
//  - Memory: 1,000 paired idle sessions on one relay: resident memory
//    (VmRSS) added per session, beside the bare forwarder holding 1,000 idle
//    pairs with its two 16 KiB buffers each. Peers are plain descriptors so
//    their side costs next to nothing. Goal: below 64 KiB a session.
//
//   build/bin/bench_relay
//
// Nothing is asserted; the figures are counters of each benchmark.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "peer/message_stream.h"
#include "peer/relay_protocol.h"
#include "peer/relay_seal.h"
#include "server/relay/relay_server.h"

namespace {

using asio::ip::tcp;

// 16 << 20 is 16,777,216 bytes (16 MiB) a round; transferRounds sends it as 256 chunks of 64 KiB.
constexpr std::size_t kRoundBytes = 16 << 20;
// Both client ends and both server ends of each session live in this process, so 1,000 sessions
// hold about 4,000 descriptors; raiseDescriptorLimit runs first for that reason.
constexpr int kIdleSessions = 1000;

// Returns VmRSS in kB: atol skips the spaces after "VmRSS:" and stops at " kB". It returns 0 when
// no such line exists.
long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Raises the soft open-file limit to the hard limit. Both results are ignored, so a refused raise
// leaves the old limit in place.
void raiseDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A blocking descriptor connected to 127.0.0.1:|port|.
int connectTo(uint16_t port) {
  // This io_context serves only the blocking connect. release() hands the descriptor out, so it
  // outlives both the socket and the io_context.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  // Nagle off, so the one-byte exchanges below go out at once rather than waiting to be coalesced.
  socket.set_option(tcp::no_delay(true));
  return socket.release();
}

// Loops because write may take fewer bytes than asked. On an error or a zero return it stops
// silently, so a broken link shows as a short round, not a failure.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Discards everything it reads, at most 64 KiB per read. The buffer is allocated once per thread
// and reused, so reads never allocate.
void readAll(int fd, std::size_t size) {
  static thread_local std::vector<char> buffer(64 * 1024);
  while (size > 0) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(size, buffer.size()));
    if (n <= 0) return;
    size -= static_cast<std::size_t>(n);
  }
}

// The bare forwarder: the n-th and (n+1)-th accepted connections are a pair.
class BareForward {
 public:
  // Port 0 lets the kernel choose a free port, which port() reads back. accept() only queues the
  // operation; the io thread runs it.
  explicit BareForward(asio::io_context& io) : io_(io), acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}) {
    accept();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // Callers post this to the io thread. Closing cancels the pending reads and writes, so their
  // handlers see an error and each pump ends.
  void stop() {
    acceptor_.close();
    for (auto& pair : pairs_) {
      std::error_code ignored;
      pair->a.close(ignored);
      pair->b.close(ignored);
    }
  }

 private:
  // Each Pair is heap-held through unique_ptr, so its sockets and buffers keep fixed addresses for
  // pump's raw pointers while pairs_ grows.
  struct Pair {
    explicit Pair(tcp::socket first, tcp::socket second) : a(std::move(first)), b(std::move(second)) {}
    tcp::socket a, b;
    // Two 16 KiB arrays give each bare pair 32 KiB of buffer, the reference for the relay's
    // per-session figure.
    char buffer_ab[16 * 1024];
    char buffer_ba[16 * 1024];
  };

  void accept() {
    acceptor_.async_accept([this](std::error_code error, tcp::socket socket) {
      if (error) return;
      // Pairing follows acceptance order: accepts 0 and 1 form a pair, then 2 and 3. The idle
      // benchmark relies on this when it treats fds[2i] and fds[2i+1] as one session.
      if (!waiting_) {
        waiting_ = std::make_unique<tcp::socket>(std::move(socket));
      } else {
        pairs_.push_back(std::make_unique<Pair>(std::move(*waiting_), std::move(socket)));
        waiting_.reset();
        Pair* pair = pairs_.back().get();
        pump(&pair->a, &pair->b, pair->buffer_ab);
        pump(&pair->b, &pair->a, pair->buffer_ba);
      }
      // Re-arms the accept after every connection. An error, such as the one stop's close causes,
      // ends the chain.
      accept();
    });
  }

  // Handles one direction: read up to 16 KiB, write all of it, then read again. Only one operation
  // per direction is ever pending, so the buffer is not overwritten mid-write. An error ends that
  // direction only.
  void pump(tcp::socket* from, tcp::socket* to, char* buffer) {
    from->async_read_some(asio::buffer(buffer, 16 * 1024), [=, this](std::error_code error, std::size_t n) {
      if (error) return;
      asio::async_write(*to, asio::buffer(buffer, n), [=, this](std::error_code error, std::size_t) {
        if (!error) pump(from, to, buffer);
      });
    });
  }

  asio::io_context& io_;
  tcp::acceptor acceptor_;
  std::unique_ptr<tcp::socket> waiting_;
  std::vector<std::unique_ptr<Pair>> pairs_;
};

struct ServerThread {
  // The work guard keeps io.run from returning while the queue is empty. Member order (io, guard,
  // thread) makes both exist before the thread starts.
  ServerThread() : guard(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
  ~ServerThread() {
    guard.reset();
    io.stop();
    thread.join();
  }
  // Runs fn on the io thread and blocks for its result, so fn must return a value. Capturing task
  // by reference holds only because get() waits for it. Calling this from the io thread would wait
  // forever.
  template <typename Fn>
  auto run(Fn fn) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    return result.get();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
};

struct RelayUnderTest {
  explicit RelayUnderTest(ServerThread& server) : server_(server), relay(server.io, options()) {
    server.run([this] { return relay.start(); });
  }
  ~RelayUnderTest() {
    server_.run([this] {
      relay.stop();
      return 0;
    });
  }
  // Both rates are set to 0, the header's "caps off". The connection limits are 1 << 20 =
  // 1,048,576, far above the 2,000 connections from 127.0.0.1.
  static server::RelayOptions options() {
    server::RelayOptions options;
    options.session_bytes_per_second = 0;
    options.total_bytes_per_second = 0;
    options.connections_per_source = 1 << 20;
    options.max_connections = 1 << 20;
    return options;
  }
  // Two descriptors paired through the relay.
  std::pair<int, int> pair() {
    // One fresh key per pair, made on the io thread; at(0) throws if none comes back.
    auto key = server_.run([this] { return relay.addKeys(1); }).at(0);
    proto::RelayCredentials credentials;
    credentials.set_host("127.0.0.1");
    credentials.set_port(relay.port());
    *credentials.mutable_key() = key;
    // Both descriptors send identical credentials, including this one secret, which is what the
    // relay pairs them on.
    credentials.set_secret(peer::randomBytes(peer::kPairSecretBytes));
    int fds[2];
    for (int& fd : fds) {
      fd = connectTo(relay.port());
      const std::string frame = peer::frameMessage(peer::sealPeerToRelay(credentials)->SerializeAsString());
      writeAll(fd, frame.data(), frame.size());
    }
    for (int fd : fds) readAll(fd, 1);  // the paired byte
    return {fds[0], fds[1]};
  }
  ServerThread& server_;
  server::RelayServer relay;
};

// The writer runs on its own thread so that writing and reading overlap and neither side blocks on
// a full socket buffer.
void transferRounds(benchmark::State& state, int from, int to) {
  std::vector<char> chunk(64 * 1024, 'x');
  for (auto _ : state) {
    std::thread writer([&] {
      for (std::size_t sent = 0; sent < kRoundBytes; sent += chunk.size()) writeAll(from, chunk.data(), chunk.size());
    });
    readAll(to, kRoundBytes);
    writer.join();
  }
  // Bytes per round times iterations lets the library report throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRoundBytes));
}

void BM_ForwardBareTcp(benchmark::State& state) {
  ServerThread server;
  BareForward bare(server.io);
  const int a = connectTo(bare.port());
  const int b = connectTo(bare.port());
  transferRounds(state, a, b);
  ::close(a);
  ::close(b);
  // Stops the forwarder on the io thread before ServerThread's destructor joins it.
  server.run([&] {
    bare.stop();
    return 0;
  });
}

void BM_ForwardRelay(benchmark::State& state) {
  ServerThread server;
  // Declared after server, so its destructor stops the relay on the still-running io thread.
  RelayUnderTest relay(server);
  auto [a, b] = relay.pair();
  transferRounds(state, a, b);
  ::close(a);
  ::close(b);
}

void BM_IdleSessionsBareTcp(benchmark::State& state) {
  raiseDescriptorLimit();
  for (auto _ : state) {
    ServerThread server;
    BareForward bare(server.io);
    // Measured once the forwarder already exists, so the delta holds only the per-session cost.
    // For example, a rise of 34,000 kB over 1,000 sessions reads as 34.0.
    const long before = residentKb();
    std::vector<int> fds;
    for (int i = 0; i < 2 * kIdleSessions; ++i) fds.push_back(connectTo(bare.port()));
    // A byte each way through every pair: every buffer has been used once.
    for (int i = 0; i < kIdleSessions; ++i) {
      writeAll(fds[2 * i], "x", 1);
      readAll(fds[2 * i + 1], 1);
      writeAll(fds[2 * i + 1], "y", 1);
      readAll(fds[2 * i], 1);
    }
    const long after = residentKb();
    state.counters["KiB_per_session"] = static_cast<double>(after - before) / kIdleSessions;
    for (int fd : fds) ::close(fd);
    server.run([&] {
      bare.stop();
      return 0;
    });
  }
}

void BM_IdleSessionsRelay(benchmark::State& state) {
  raiseDescriptorLimit();
  for (auto _ : state) {
    ServerThread server;
    RelayUnderTest relay(server);
    const long before = residentKb();
    std::vector<std::pair<int, int>> pairs;
    // Each pair() blocks until its paired byte arrives, so sessions are set up one after another.
    for (int i = 0; i < kIdleSessions; ++i) pairs.push_back(relay.pair());
    for (auto [a, b] : pairs) {
      writeAll(a, "x", 1);
      readAll(b, 1);
      writeAll(b, "y", 1);
      readAll(a, 1);
    }
    const long after = residentKb();
    state.counters["KiB_per_session"] = static_cast<double>(after - before) / kIdleSessions;
    // The relay's own active-session count, shown beside the memory figure.
    state.counters["sessions"] = static_cast<double>(relay.relay.stats().active_sessions);
    for (auto [a, b] : pairs) {
      ::close(a);
      ::close(b);
    }
  }
}

}  // namespace

// Real time, because the forwarding happens on other threads; MinTime repeats rounds for at least
// a second.
BENCHMARK(BM_ForwardBareTcp)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ForwardRelay)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
// A single iteration: the memory delta is one measurement, not an average.
BENCHMARK(BM_IdleSessionsBareTcp)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleSessionsRelay)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Logging is switched off for the whole run.
  base::LoggingSettings logging;
  logging.destination = base::LOG_NONE;
  base::initLogging(logging);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
