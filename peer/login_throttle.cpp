/*
 * Keeps a deque of recent failure times and a lockout deadline; every public call first runs
 * expire() with the clock's current time, so stale failures and a forgiven doubling are dropped
 * before the answer is worked out.
 */
#include "peer/login_throttle.h"

#include <algorithm>

namespace peer {

LoginThrottle::LoginThrottle(Clock clock) : clock_(std::move(clock)) {}

void LoginThrottle::expire(std::chrono::steady_clock::time_point now) {
  while (!failures_.empty() && now - failures_.front() >= kFailureWindow) failures_.pop_front();
  // A quiet hour after the last lockout (or the last failure after it)
  // forgives the doubling.
  if (ever_locked_ && now - std::max(locked_until_, last_failure_) >= kMaxLockout) {
    next_lockout_ = kFirstLockout;
    ever_locked_ = false;
  }
}

int LoginThrottle::retryAfterSeconds() {
  const auto now = clock_();
  expire(now);
  if (now >= locked_until_) return 0;
  // Rounds up, so 0.2 s left reads as 1 and never as 0 while still locked.
  const auto left = std::chrono::ceil<std::chrono::seconds>(locked_until_ - now);
  return static_cast<int>(left.count());
}

int LoginThrottle::recordFailure() {
  const auto now = clock_();
  expire(now);
  failures_.push_back(now);
  last_failure_ = now;
  if (static_cast<int>(failures_.size()) < kMaxFailures) return kMaxFailures - static_cast<int>(failures_.size());
  locked_until_ = now + next_lockout_;
  // Successive lockouts run 60, 120, 240 ... seconds, capped at 3600.
  next_lockout_ = std::min(next_lockout_ * 2, kMaxLockout);
  ever_locked_ = true;
  failures_.clear();
  return 0;
}

void LoginThrottle::recordSuccess() {
  failures_.clear();
  next_lockout_ = kFirstLockout;
  ever_locked_ = false;
}

int LoginThrottle::attemptsLeft() {
  expire(clock_());
  return kMaxFailures - static_cast<int>(failures_.size());
}

}  // namespace peer
