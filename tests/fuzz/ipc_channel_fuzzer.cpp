// Feeds an arbitrary byte stream to an IpcChannel's reader through a socket
// pair and checks that the channel never crashes, hangs, allocates for a
// length it refuses, or delivers anything but the stream's whole frames, each
// once and in order (an independent FrameReader splits the stream for the
// comparison).
//
// The first input byte picks how the listener behaves (bit 0: pause on each
// message and resume from a posted task; bit 1: send a reply per message;
// bit 2: a task pauses and resumes the channel on every loop pass, so pauses
// also land while a body is arriving); the rest is the stream.
//
// Build (clang only) and run for 30 seconds:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZR_FUZZ=ON -DZR_TESTS=ON
//   cmake --build build-fuzz --target ipc_channel_fuzzer
//   build-fuzz/bin/ipc_channel_fuzzer -max_total_time=30 -malloc_limit_mb=20 -timeout=20
// -malloc_limit_mb=20 turns any single allocation above 20 MiB (a refused
// length being allocated) into a reported crash; accepted messages need at
// most 16 MiB.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/ipc/ipc_channel.h"
#include "base/ipc/ipc_frame.h"
#include "base/logging.h"
#include "base/threading/message_loop.h"
#include "base/threading/task_runner.h"
#include "tests/support/run_loop.h"

namespace {

class FuzzListener : public base::IpcChannel::Listener {
 public:
  void onIpcDisconnected() override { ++disconnects; }
  void onIpcMessageReceived(const base::ByteBuffer& buffer) override {
    if (!base::ipc::isValidMessageSize(buffer.size())) std::abort();
    received += buffer.size() + base::ipc::kFrameHeaderSize;
    messages.push_back(buffer);
    if (reply) channel->send(base::ByteBuffer(buffer.begin(), buffer.begin() + std::min<size_t>(buffer.size(), 8)));
    if (pauseEach) {
      channel->pause();
      base::IpcChannel* target = channel;
      loop->postTask([target] { target->resume(); });
    }
  }

  base::IpcChannel* channel = nullptr;
  base::MessageLoop* loop = nullptr;
  bool pauseEach = false;
  bool reply = false;
  int disconnects = 0;
  size_t received = 0;
  std::vector<base::ByteBuffer> messages;
};

// The whole frames at the start of |data|, up to its end or a bad length.
std::vector<base::ByteBuffer> framesOf(const uint8_t* data, size_t size) {
  base::ipc::FrameReader reader;
  reader.append(data, size);
  std::vector<base::ByteBuffer> frames;
  base::ByteBuffer message;
  while (reader.next(&message)) frames.push_back(message);
  return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool initialised = [] {
    base::initLogging({base::LOG_NONE, {}});
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)initialised;
  if (size == 0) return 0;
  uint8_t mode = data[0];
  ++data;
  --size;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The peer writes the stream, then ends it, so every input ends in a
  // disconnection (end of stream or a refused frame).
  std::thread writer([fd = fds[0], data, size] {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });

  {
    base::MessageLoop loop;
    FuzzListener listener;
    auto channel = std::make_unique<base::IpcChannel>(base::IpcChannel::KIND_CURRENT_THREAD);
    listener.channel = channel.get();
    listener.loop = &loop;
    listener.pauseEach = mode & 1;
    listener.reply = mode & 2;
    channel->setListener(&listener);
    if (!channel->adoptSocketForTesting(fds[1])) std::abort();
    channel->resume();
    // Flips pause and resume on every pass until the channel has gone. Each
    // pass posts a copy of the task, so the flag lives outside it.
    bool paused = false;
    auto toggler = std::make_shared<std::function<void()>>();
    if (mode & 4) {
      base::IpcChannel* target = channel.get();
      *toggler = [&listener, &loop, &paused, target, weak = std::weak_ptr<std::function<void()>>(toggler)] {
        auto self = weak.lock();
        if (!self || listener.disconnects > 0) return;
        if (paused)
          target->resume();
        else
          target->pause();
        paused = !paused;
        loop.postTask(*self);
      };
      loop.postTask(*toggler);
    }
    if (!test::runLoopUntil(
            loop, [&] { return listener.disconnects > 0; }, std::chrono::seconds(10)))
      std::abort();
    toggler.reset();
    if (listener.disconnects != 1 || listener.received > size) std::abort();
    if (listener.messages != framesOf(data, size)) std::abort();
    channel.reset();
  }
  writer.join();
  ::close(fds[0]);
  return 0;
}
