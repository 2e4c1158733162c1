#include "app/main_window/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "tests/support/wait_until.h"

namespace app {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadsTest, StopWakesTheWaitsAndJoinsEveryThread) {
  WorkerThreads threads;
  std::atomic<int> woken{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads.start([&] {
      // A wait far longer than any test: only stop() ends it.
      if (threads.waitFor(1h)) ++woken;
    }));
  }
  threads.stop();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(threads.running(), 0);
  EXPECT_TRUE(threads.stopping());
  // Once stopping, nothing new starts.
  bool ran = false;
  EXPECT_FALSE(threads.start([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(WorkerThreadsTest, AWaitWithoutStopRunsItsTime) {
  WorkerThreads threads;
  std::atomic<bool> stopped{true}, finished{false};
  ASSERT_TRUE(threads.start([&] {
    stopped = threads.waitFor(1ms);
    finished = true;
  }));
  ASSERT_TRUE(test::waitUntil([&] { return finished.load(); }));
  EXPECT_FALSE(stopped.load());
}

TEST(WorkerThreadsTest, FinishedThreadsAreNotCountedAndAreJoinedOnTheNextStart) {
  WorkerThreads threads;
  std::atomic<int> done{0};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(threads.start([&] { ++done; }));
  ASSERT_TRUE(test::waitUntil([&] { return done.load() == 20; }));
  // The last increment happens just before a thread counts as finished.
  EXPECT_TRUE(test::waitUntil([&] { return threads.running() == 0; }));
  ASSERT_TRUE(threads.start([] {}));
  threads.stop();
  EXPECT_EQ(done.load(), 20);
}

}  // namespace
}  // namespace app
