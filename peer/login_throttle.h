// Wrong-password accounting for one PC: after kMaxFailures failures within
// kFailureWindow, further attempts are refused for a lockout that starts at
// kFirstLockout and doubles with each lockout up to kMaxLockout. A correct
// password, or a whole kMaxLockout without a failure after a lockout has
// ended, starts the doubling over. The clock is injected so tests can step through a lockout at once.
//
// The host asks retryAfter() before it lets an attempt check the password and
// again before it judges the proof, so attempts started in parallel cannot
// get past a lockout, and a locked answer is given without looking at the
// password at all (it says nothing about whether a guess was right).
//
// Host I/O thread only; owned by the host service (one per PC), borrowed by
// each HostHandshake.
#pragma once

#include <chrono>
#include <deque>
#include <functional>

namespace peer {

class LoginThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::seconds kFailureWindow{60};
  static constexpr std::chrono::seconds kFirstLockout{60};
  static constexpr std::chrono::seconds kMaxLockout{3600};

  explicit LoginThrottle(Clock clock = &std::chrono::steady_clock::now);

  // Whole seconds (rounded up) until an attempt may be made; 0 when one may.
  int retryAfterSeconds();
  // Counts a wrong password; returns the attempts left before a lockout
  // (0 when this failure started one).
  int recordFailure();
  // A correct password: the count and the doubling start over.
  void recordSuccess();
  // Attempts left in the current window (kMaxFailures when none failed).
  int attemptsLeft();

 private:
  void expire(std::chrono::steady_clock::time_point now);

  Clock clock_;
  std::deque<std::chrono::steady_clock::time_point> failures_;
  std::chrono::steady_clock::time_point locked_until_{};
  std::chrono::steady_clock::time_point last_failure_{};
  std::chrono::seconds next_lockout_ = kFirstLockout;
  bool ever_locked_ = false;
};

}  // namespace peer
