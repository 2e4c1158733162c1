// IpcChannel throughput for 100-byte, 64 KiB and 16 MiB frames, against raw
// writes and reads of the same frames on the same kind of socket pair,
// measured in the same run. The channel case sends from one worker thread's
// channel to another's; the raw case writes (header and payload in one
// writev) from one thread and reads (header, then payload into a reused
// buffer) on another. In both, each round's messages are fresh buffers made
// before the timed part and freed once written. Heap allocations inside the
// timed part are counted (allocs/msg); each round also makes about two that
// belong to the round, not to a message (posting the send task to the
// sender's thread and waking it), so the figure falls with the batch size and
// is 0 per message in steady state.
//
//   build/bin/bench_ipc_channel [--benchmark_min_time=0.5]
//
// Target: at least 80 % of raw for 64 KiB and larger frames.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_frame.h"
#include "base/logging.h"
#include "base/threading/message_loop.h"
#include "base/threading/task_runner.h"
#include "base/threading/thread.h"
#include "bench/allocation_counter.h"

namespace {

// Messages per timed iteration, by size.
int batchFor(size_t size) {
  if (size <= 1024) return 20000;
  if (size <= 65536) return 400;
  return 4;
}

bool readExactly(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_RawSocketPair(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int batch = batchFor(size);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  // Fresh message buffers each round, freed once written: the same memory
  // traffic as the channel case, whose send() takes each buffer over.
  std::vector<std::vector<uint8_t>> messages(batch);
  std::vector<uint8_t> readBuffer;
  uint64_t allocations = 0;
  for (auto _ : state) {
    for (auto& message : messages) message.assign(size, 0x42);
    std::atomic<int> go{0};
    std::thread reader([&] {
      go.wait(0);
      uint8_t header[base::ipc::kFrameHeaderSize];
      for (int i = 0; i < batch; ++i) {
        if (!readExactly(fds[1], header, sizeof(header))) return;
        readBuffer.resize(base::ipc::decodeFrameHeader(header));
        if (!readExactly(fds[1], readBuffer.data(), readBuffer.size())) return;
      }
    });

    auto start = std::chrono::steady_clock::now();
    uint64_t before = bench::allocationCount();
    go.store(1);
    go.notify_one();
    uint8_t header[base::ipc::kFrameHeaderSize];
    base::ipc::encodeFrameHeader(static_cast<uint32_t>(size), header);
    for (auto& message : messages) {
      iovec parts[2] = {{header, sizeof(header)}, {message.data(), size}};
      size_t left = sizeof(header) + size;
      int index = 0;
      while (left > 0) {
        ssize_t n = ::writev(fds[0], parts + index, 2 - index);
        if (n <= 0) break;
        left -= static_cast<size_t>(n);
        size_t done = static_cast<size_t>(n);
        while (index < 2 && done >= parts[index].iov_len) done -= parts[index++].iov_len;
        if (index < 2) {
          parts[index].iov_base = static_cast<uint8_t*>(parts[index].iov_base) + done;
          parts[index].iov_len -= done;
        }
      }
      std::vector<uint8_t>().swap(message);
    }
    reader.join();
    allocations += bench::allocationCount() - before;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
  state.counters["allocs/msg"] = static_cast<double>(allocations) / (state.iterations() * batch);
  ::close(fds[0]);
  ::close(fds[1]);
}

class CountingListener : public base::IpcChannel::Listener {
 public:
  void onIpcDisconnected() override { disconnected.store(true); }
  void onIpcMessageReceived(const base::ByteBuffer& buffer) override {
    bytes += buffer.size();
    if (++received == target) {
      done.store(1);
      done.notify_one();
    }
  }
  int received = 0;
  int target = 0;
  uint64_t bytes = 0;
  std::atomic<int> done{0};
  std::atomic<bool> disconnected{false};
};

// Runs |task| on |thread| and waits for it.
void runOn(base::Thread& thread, std::function<void()> task) {
  std::atomic<int> finished{0};
  thread.taskRunner()->postTask([&] {
    task();
    finished.store(1);
    finished.notify_one();
  });
  finished.wait(0);
}

void BM_IpcChannel(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const int batch = batchFor(size);
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  base::Thread senderThread, receiverThread;
  senderThread.start();
  receiverThread.start();
  std::unique_ptr<base::IpcChannel> sender, receiver;
  CountingListener listener;
  runOn(senderThread, [&] {
    sender = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_CURRENT_THREAD);
    sender->adoptSocketForTesting(fds[0]);
  });
  runOn(receiverThread, [&] {
    receiver = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_CURRENT_THREAD);
    receiver->setListener(&listener);
    receiver->adoptSocketForTesting(fds[1]);
    receiver->resume();
  });

  std::vector<base::ByteBuffer> messages(batch);
  uint64_t allocations = 0;
  for (auto _ : state) {
    // The messages are made outside the measured time: only the transfer counts.
    for (auto& message : messages) message.assign(size, 0x42);
    listener.done.store(0);
    listener.received = 0;
    listener.target = batch;

    auto start = std::chrono::steady_clock::now();
    uint64_t before = bench::allocationCount();
    senderThread.taskRunner()->postTask([&] {
      for (auto& message : messages) sender->send(std::move(message));
    });
    listener.done.wait(0);
    allocations += bench::allocationCount() - before;
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (listener.disconnected) {
      state.SkipWithError("channel disconnected");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * batch * static_cast<int64_t>(size));
  state.counters["allocs/msg"] = static_cast<double>(allocations) / (state.iterations() * batch);
  runOn(senderThread, [&] { sender.reset(); });
  runOn(receiverThread, [&] { receiver.reset(); });
  senderThread.stop();
  receiverThread.stop();
}

BENCHMARK(BM_RawSocketPair)->Arg(100)->Arg(64 << 10)->Arg(16 << 20)->UseManualTime();
BENCHMARK(BM_IpcChannel)->Arg(100)->Arg(64 << 10)->Arg(16 << 20)->UseManualTime();

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      auto allocs = run.counters.find("allocs/msg");
      if (rate != run.counters.end()) rates[run.benchmark_name()] = rate->second;
      if (allocs != run.counters.end()) allocations[run.benchmark_name()] = allocs->second;
    }
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> allocations;
};

}  // namespace

int main(int argc, char** argv) {
  base::initLogging({base::LOG_NONE, {}});
  // A long-running program's allocator reuses its large blocks; without this
  // glibc hands 16 MiB blocks back to the system after every message and the
  // page faults of getting them again swamp what is being measured.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-10s %12s %12s %7s %7s %12s\n", "frame", "channel MB/s", "raw MB/s", "ratio", "target", "allocs/msg");
  for (const char* arg : {"100", "65536", "16777216"}) {
    double channel = reporter.rates["BM_IpcChannel/" + std::string(arg) + "/manual_time"];
    double raw = reporter.rates["BM_RawSocketPair/" + std::string(arg) + "/manual_time"];
    if (channel <= 0 || raw <= 0) continue;
    bool large = std::string(arg) != "100";
    double ratio = channel / raw;
    std::printf("%-10s %12.1f %12.1f %7.2f %7s %12.3f  %s\n", arg, channel / 1e6, raw / 1e6, ratio,
                large ? ">=0.80" : "-", reporter.allocations["BM_IpcChannel/" + std::string(arg) + "/manual_time"],
                large ? (ratio >= 0.8 ? "met" : "MISSED") : "");
  }
  benchmark::Shutdown();
  return 0;
}
