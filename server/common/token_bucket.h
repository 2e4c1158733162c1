// A token bucket: |rate| tokens a second, at most |burst| saved up. The
// relay meters bytes with it (a session's and the whole relay's bandwidth);
// the router meters requests per source address.
//
// Thread: the server's io_context thread. Owner: the session or server that
// meters; a plain value.
#pragma once

#include <chrono>
#include <cstdint>

namespace server {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // |rate| 0 means unlimited. Starts full.
  TokenBucket(double rate, double burst, Clock::time_point now = Clock::now());

  // Takes one token when one is there (requests).
  bool tryTake(Clock::time_point now = Clock::now());
  // Takes |amount| tokens even when that runs the bucket into debt and says
  // how long to wait until the debt is paid (zero when nothing is owed).
  // Metering data this way lets a chunk larger than the burst through while
  // keeping the average rate.
  std::chrono::nanoseconds take(double amount, Clock::time_point now = Clock::now());
  // Whether the bucket is back to full (nothing to remember about its user).
  bool full(Clock::time_point now = Clock::now());

 private:
  void refill(Clock::time_point now);

  double rate_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace server
