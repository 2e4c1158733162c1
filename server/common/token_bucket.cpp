/*
 * Refills lazily: each call first adds rate times the seconds since the last call, capped at
 * burst, then takes or checks tokens. A rate of zero or less bypasses the bucket.
 */
#include "server/common/token_bucket.h"

#include <algorithm>

namespace server {

TokenBucket::TokenBucket(double rate, double burst, Clock::time_point now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

void TokenBucket::refill(Clock::time_point now) {
  if (now <= last_) return;
  const double seconds = std::chrono::duration<double>(now - last_).count();
  tokens_ = std::min(burst_, tokens_ + seconds * rate_);
  last_ = now;
}

bool TokenBucket::tryTake(Clock::time_point now) {
  if (rate_ <= 0) return true;
  refill(now);
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::chrono::nanoseconds TokenBucket::take(double amount, Clock::time_point now) {
  if (rate_ <= 0) return std::chrono::nanoseconds(0);
  refill(now);
  tokens_ -= amount;
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  // The debt divided by the rate gives the wait. At 1000 tokens a second with 200 tokens, taking
  // 1200 leaves -1000, so the wait is 1 s.
  return std::chrono::nanoseconds(static_cast<int64_t>(-tokens_ / rate_ * 1e9));
}

bool TokenBucket::full(Clock::time_point now) {
  if (rate_ <= 0) return true;
  refill(now);
  return tokens_ >= burst_;
}

}  // namespace server
