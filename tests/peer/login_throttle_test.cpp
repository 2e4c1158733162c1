// Wrong-password accounting on a clock the test moves: five failures within a
// minute lock for a minute, each further lockout doubles up to an hour, and a
// correct password or a quiet hour starts over.
#include "peer/login_throttle.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

class LoginThrottleTest : public ::testing::Test {
 protected:
  // The throttle reads time only from this field, so time moves only when a test adds to it; it
  // starts a hundred hours after the clock's zero point.
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point() + std::chrono::hours(100);
  // The throttle's clock returns now_ on each call; now_ is declared above throttle_, so it is set
  // before the throttle is built.
  peer::LoginThrottle throttle_{[this] { return now_; }};

  // Drops the counts that recordFailure() returns; the tests using it check only the lockout that
  // follows.
  void failTimes(int count) {
    for (int i = 0; i < count; ++i) throttle_.recordFailure();
  }
};

// Traces one lockout: each failure lowers the count by one from 5, and the fifth gives 0 and a 60
// s wait. After 59 s, 1 s is left. At exactly 60 s the lock is over and all five attempts are
// back.
TEST_F(LoginThrottleTest, CountsDownAndLocksOnTheFifthFailure) {
  EXPECT_EQ(throttle_.attemptsLeft(), 5);
  EXPECT_EQ(throttle_.recordFailure(), 4);
  EXPECT_EQ(throttle_.recordFailure(), 3);
  EXPECT_EQ(throttle_.recordFailure(), 2);
  EXPECT_EQ(throttle_.recordFailure(), 1);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 0);
  EXPECT_EQ(throttle_.recordFailure(), 0);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 60);
  now_ += seconds(59);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 1);
  now_ += seconds(1);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 0);
  EXPECT_EQ(throttle_.attemptsLeft(), 5);
}

// Four failures, then exactly 60 s pass; a failure that old no longer counts, so the next one
// leaves 4 and locks nothing.
TEST_F(LoginThrottleTest, FailuresOlderThanAMinuteDoNotCount) {
  failTimes(4);
  now_ += seconds(60);
  EXPECT_EQ(throttle_.attemptsLeft(), 5);
  EXPECT_EQ(throttle_.recordFailure(), 4);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 0);
}

// Each lock is 60 s times a power of two: 60, 120, 240, 480, 960, 1920. The next doubling, 3840,
// passes the 3600 cap, so every lock from then on is 3600. Each round waits exactly to the end of
// its lock and fails again at once, so no quiet hour passes and the doubling goes on.
TEST_F(LoginThrottleTest, LockoutsDoubleUpToAnHour) {
  const int expected[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
  for (int lock : expected) {
    SCOPED_TRACE(lock);
    failTimes(5);
    EXPECT_EQ(throttle_.retryAfterSeconds(), lock);
    now_ += seconds(lock);
    EXPECT_EQ(throttle_.retryAfterSeconds(), 0);
  }
}

// The second lockout is 120 s. After it ends, recordSuccess() drops the doubling, so five more
// failures lock for 60 s and not 240 s.
TEST_F(LoginThrottleTest, CorrectPasswordStartsTheDoublingOver) {
  failTimes(5);
  now_ += seconds(60);
  failTimes(5);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 120);
  now_ += seconds(120);
  throttle_.recordSuccess();
  failTimes(5);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 60);
}

TEST_F(LoginThrottleTest, QuietHourStartsTheDoublingOver) {
  failTimes(5);
  now_ += seconds(60);
  failTimes(5);
  // This waits out the 120 s lock, then a full hour with no failure, which brings the next lockout
  // back down to 60 s.
  now_ += seconds(120) + seconds(3600);
  failTimes(5);
  EXPECT_EQ(throttle_.retryAfterSeconds(), 60);
}

}  // namespace
