// A 100 MB file sent to the PC, against the plain copy of the same bytes, in
// one run:
//  - upload: a controller's peer link (handshake done beforehand) sends the
//    file as a viewer does (announce, open, 256 KiB packets with at most 8
//    unacknowledged) over loopback to a host peer link whose FileReceiver
//    writes it into a temporary download folder (SHA-256, fsync, rename);
//    each side runs on an I/O thread of its own, as the service and a
//    viewer do;
//  - bare TCP: the same bytes written to a loopback TCP socket and, on the
//    other end, into a file of the same folder, fsync'd at the end.
// Both print bytes per second; the end of the run prints both and their
// ratio.
//
//   build/bin/bench_file_transfer [--benchmark_min_time=2]
//
// Goal: the upload at least 0.7x the bare copy's throughput. Nothing is
// asserted here.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>

#include "host_service/download_folder.h"
#include "host_service/file_receiver.h"
#include "peer/client_handshake.h"
#include "peer/host_handshake.h"
#include "peer/login_throttle.h"
#include "peer/peer_link.h"
#include "peer/session_payload.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFileSize = 100u << 20;
constexpr int kWindow = 8;
constexpr char kCode[] = "123456789";
constexpr char kPassword[] = "k7Qm2x";

const std::string& fileBytes() {
  static const std::string bytes = [] {
    std::mt19937_64 generator(11);
    std::string out(kFileSize, '\0');
    for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
      const uint64_t word = generator();
      std::memcpy(out.data() + i, &word, 8);
    }
    return out;
  }();
  return bytes;
}

fs::path scratchFolder() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/zr-file-bench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) std::abort();
    return fs::path(made);
  }();
  return dir;
}

// An io_context on a thread of its own until the object goes.
class IoThread {
 public:
  IoThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~IoThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// The host: a peer link whose file payloads go to a FileReceiver. Runs on
// the host's I/O thread.
class HostSide : public peer::PeerLink::Listener, public hostsvc::FileReceiver::Client {
 public:
  std::promise<void> opened;
  std::shared_ptr<peer::PeerLink> link;
  std::unique_ptr<hostsvc::FileReceiver> receiver = std::make_unique<hostsvc::FileReceiver>(
      1, [] { return scratchFolder(); }, this);

  void onLinkOpened(peer::PeerLink*) override { opened.set_value(); }
  void onLinkMessage(peer::PeerLink*, std::string payload) override {
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    if (read.kind == peer::PayloadKind::kFileTransfer) receiver->onRequest(read.body);
  }
  void onLinkClosed(peer::PeerLink*, const std::string&) override {}
  bool sendFileReply(const std::string& payload) override { return link->send(payload); }
  void onFileStarted(const fs::path&) override {}
  void onFileReceived(const fs::path& path) override { received = path; }
  fs::path received;
};

// The controller: sends one file at a time the way a viewer does. Runs on
// the controller's I/O thread; send() may be called from any thread.
class Sender : public peer::PeerLink::Listener {
 public:
  std::promise<void> opened;
  std::shared_ptr<peer::PeerLink> link;

  void onLinkOpened(peer::PeerLink*) override { opened.set_value(); }
  void onLinkClosed(peer::PeerLink*, const std::string&) override {}
  void onLinkMessage(peer::PeerLink*, std::string payload) override {
    const peer::SessionPayload read = peer::readSessionPayload(payload);
    proto::FileReply reply;
    if (read.kind != peer::PayloadKind::kFileTransfer ||
        !reply.ParseFromArray(read.body.data(), static_cast<int>(read.body.size()))) {
      return;
    }
    if (reply.error_code() != proto::FILE_ERROR_SUCCESS) return done_->set_value(false);
    if (stage_ == 0) {
      stage_ = 1;
      proto::FileRequest upload;
      upload.mutable_upload_request()->set_path(name_);
      upload.mutable_upload_request()->set_type(proto::UploadRequest::TYPE_SAME_NAME);
      link->send(peer::fileTransferPayload(upload));
      return;
    }
    if (stage_ == 1) {
      stage_ = 2;
      return pump();
    }
    if (reply.file_packet().flags() & proto::FilePacket::LAST_PACKET) return done_->set_value(true);
    --inFlight_;
    pump();
  }

  // Sends |name|; the future is true once the host has it whole.
  std::future<bool> send(asio::io_context& io, const std::string& name) {
    done_ = std::make_unique<std::promise<bool>>();
    auto result = done_->get_future();
    asio::post(io, [this, name] {
      name_ = name;
      stage_ = 0;
      offset_ = 0;
      sequence_ = 0;
      inFlight_ = 0;
      proto::FileRequest announce;
      announce.mutable_disk_full_request()->set_path(name);
      announce.mutable_disk_full_request()->set_required_size(static_cast<int64_t>(kFileSize));
      link->send(peer::fileTransferPayload(announce));
    });
    return result;
  }

 private:
  void pump() {
    const std::string& bytes = fileBytes();
    while (inFlight_ < kWindow && offset_ < bytes.size()) {
      const std::size_t chunk = std::min(peer::kFilePacketMaxData, bytes.size() - offset_);
      proto::FileRequest request;
      proto::FilePacket* packet = request.mutable_file_packet();
      packet->set_flags((sequence_ == 0 ? proto::FilePacket::FIRST_PACKET : 0) |
                        (offset_ + chunk == bytes.size() ? proto::FilePacket::LAST_PACKET : 0));
      packet->set_sequence(sequence_++);
      packet->set_file_size(static_cast<int64_t>(bytes.size()));
      packet->set_data(bytes.data() + offset_, chunk);
      offset_ += chunk;
      ++inFlight_;
      link->send(peer::fileTransferPayload(request));
    }
  }

  std::unique_ptr<std::promise<bool>> done_;
  std::string name_;
  int stage_ = 0;
  std::size_t offset_ = 0;
  uint32_t sequence_ = 0;
  int inFlight_ = 0;
};

double gUploadBytesPerSecond = 0;
double gBareBytesPerSecond = 0;

void BM_UploadThroughPeerLink(benchmark::State& state) {
  fileBytes();
  IoThread hostThread;
  IoThread controllerThread;
  asio::ip::tcp::acceptor acceptor(hostThread.io(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(controllerThread.io());
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  // As the relay's streams are: small acknowledgements must not wait for
  // the peer's delayed ACK.
  client.set_option(asio::ip::tcp::no_delay(true));
  server.set_option(asio::ip::tcp::no_delay(true));

  peer::LoginThrottle throttle;
  HostSide host;
  Sender sender;
  peer::HostHandshake::Options hostOptions;
  hostOptions.connection_code = kCode;
  hostOptions.password = kPassword;
  hostOptions.password_required = true;
  hostOptions.challenge.set_session_types(proto::SESSION_TYPE_ALL);
  peer::ClientHandshake::Options clientOptions;
  clientOptions.connection_code = kCode;
  clientOptions.password = kPassword;
  clientOptions.response.set_session_type(proto::SESSION_TYPE_DESKTOP_MANAGE);
  asio::post(hostThread.io(), [&] {
    host.link = peer::PeerLink::startHost(std::move(server), std::move(hostOptions), &throttle, &host);
  });
  asio::post(controllerThread.io(),
             [&] { sender.link = peer::PeerLink::startClient(std::move(client), std::move(clientOptions), &sender); });
  host.opened.get_future().wait();
  sender.opened.get_future().wait();

  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!sender.send(controllerThread.io(), "upload.bin").get()) {
      state.SkipWithError("the upload failed");
      break;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    std::promise<void> removed;
    asio::post(hostThread.io(), [&] {
      fs::remove(host.received);
      removed.set_value();
    });
    removed.get_future().wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  std::promise<void> closed;
  asio::post(hostThread.io(), [&] {
    host.receiver.reset();
    host.link->close();
    closed.set_value();
  });
  closed.get_future().wait();
  std::promise<void> clientClosed;
  asio::post(controllerThread.io(), [&] {
    sender.link->close();
    clientClosed.set_value();
  });
  clientClosed.get_future().wait();
}

// The reference: the same bytes through a loopback TCP socket into a file.
void BM_BareTcpCopy(benchmark::State& state) {
  const std::string& bytes = fileBytes();
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const fs::path target = scratchFolder() / "bare.bin";
  for (auto _ : state) {
    asio::ip::tcp::socket out(io);
    out.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket in = acceptor.accept();
    const auto start = std::chrono::steady_clock::now();
    std::thread receiver([&] {
      const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      std::string buffer(peer::kFilePacketMaxData, '\0');
      std::error_code error;
      for (;;) {
        const std::size_t n = in.read_some(asio::buffer(buffer), error);
        if (error) break;
        if (::write(fd, buffer.data(), n) != static_cast<ssize_t>(n)) break;
      }
      ::fsync(fd);
      ::close(fd);
    });
    asio::write(out, asio::buffer(bytes));
    out.shutdown(asio::ip::tcp::socket::shutdown_send);
    receiver.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    fs::remove(target);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Keeps each benchmark's bytes per second for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end() || run.run_type != Run::RT_Iteration) continue;
      const double value = it->second.value;
      if (run.benchmark_name().find("UploadThroughPeerLink") != std::string::npos) gUploadBytesPerSecond = value;
      if (run.benchmark_name().find("BareTcpCopy") != std::string::npos) gBareBytesPerSecond = value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_UploadThroughPeerLink)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareTcpCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  std::error_code error;
  fs::remove_all(scratchFolder(), error);
  if (gUploadBytesPerSecond > 0 && gBareBytesPerSecond > 0) {
    std::printf("file upload through the peer link: %.0f MB/s; bare TCP copy: %.0f MB/s; ratio %.2f (goal >= 0.70)\n",
                gUploadBytesPerSecond / 1e6, gBareBytesPerSecond / 1e6, gUploadBytesPerSecond / gBareBytesPerSecond);
  }
  return 0;
}
