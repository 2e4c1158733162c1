// A TCP relay on a free loopback port that holds every connection until the
// test releases it, then passes the bytes both ways to 127.0.0.1:target. Put
// in front of a proxy it makes that proxy answer late, at the moment the test
// chooses. Owned and used by the test's thread; its threads end (and its
// sockets close) when the object goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace test {

class HeldRelay {
 public:
  explicit HeldRelay(uint16_t targetPort);
  ~HeldRelay();
  HeldRelay(const HeldRelay&) = delete;
  HeldRelay& operator=(const HeldRelay&) = delete;

  bool started() const { return listenFd_ >= 0; }
  uint16_t port() const { return port_; }
  // Connections accepted so far (held or passed on).
  int accepted() const { return accepted_.load(); }
  // From now on every connection, held or new, goes through.
  void release();

 private:
  void acceptLoop();
  void relay(int client);
  bool waitForRelease();

  const uint16_t targetPort_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool stopping_ = false;
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::thread acceptThread_;
};

}  // namespace test
