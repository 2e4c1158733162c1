// The helpers objects bound to a thread use: running a call on a runner,
// guarding posted tasks with an alive token, and the links' retry schedule.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/threading/alive_token.h"
#include "base/threading/message_loop.h"
#include "base/threading/reconnect_timer.h"
#include "base/threading/run_on_runner.h"
#include "base/threading/task_runner.h"
#include "base/threading/thread.h"
#include "tests/support/run_loop.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// ---- runOnRunner ------------------------------------------------------------

TEST(RunOnRunner, OnTheRunnersThreadTheCallRunsBeforeItReturns) {
  // The MessageLoop made here belongs to the test thread, so its runner's belongsToCurrentThread()
  // holds and runOnRunner calls the lambda inline. That is why ran can be checked at once without
  // running the loop.
  MessageLoop loop;
  bool ran = false;
  runOnRunner(*loop.taskRunner(), [&] { ran = true; });
  EXPECT_TRUE(ran) << "no hop when already there";
}

TEST(RunOnRunner, FromElsewhereTheCallRunsOnTheRunnersThreadWithItsOwnCopy) {
  Thread worker;
  worker.start();
  std::shared_ptr<TaskRunner> runner = worker.taskRunner();

  // Hold the worker so the call cannot run before the caller has moved on.
  std::atomic<bool> release{false};
  // This task spins on the worker until release is set. The call posted below stays queued behind
  // it, so the check that ran is still false cannot race with the worker.
  runner->postTask([&] {
    while (!release) std::this_thread::yield();
  });
  std::atomic<bool> ran{false};
  std::atomic<bool> onWorker{false};
  std::string seen;
  {
    std::string argument = "copied";
    // argument is captured by value, so reassigning it after the call must not reach the worker,
    // and seen has to end as "copied".
    runOnRunner(*runner, [&, argument] {
      onWorker = runner->belongsToCurrentThread();
      seen = argument;
      ran = true;
    });
    argument = "changed after the hop";
  }
  EXPECT_FALSE(ran) << "posted, not run on the caller's thread";
  release = true;
  // stop() returns an empty error_code on success, so EXPECT_FALSE means it ran both queued tasks
  // and joined. Only after that are ran, onWorker and seen read.
  EXPECT_FALSE(worker.stop());
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onWorker);
  EXPECT_EQ(seen, "copied");
}

// ---- AliveToken ---------------------------------------------------------------

TEST(AliveToken, GuardedTasksRunOnlyWhileTheTokenLives) {
  int ran = 0;
  auto token = std::make_unique<AliveToken>();
  // guard wraps each lambda in a Task that checks the token before calling it. While the token
  // lives, calling first brings ran to 1.
  Task first = token->guard([&] { ++ran; });
  Task second = token->guard([&] { ++ran; });
  first();
  EXPECT_EQ(ran, 1);

  // Destroying the token turns every Task it guarded into a no-op, both the one never run and the
  // one already run once.
  token.reset();  // the object is gone
  second();
  first();
  EXPECT_EQ(ran, 1);

  AliveToken invalidated;
  Task third = invalidated.guard([&] { ++ran; });
  // invalidate() has the same effect as destruction, while the token object itself stays alive.
  invalidated.invalidate();
  third();
  EXPECT_EQ(ran, 1);
}

// ---- ReconnectTimer ----------------------------------------------------------

TEST(ReconnectTimer, RunsOneAttemptAfterTheDelayAndOnlyOneAtATime) {
  MessageLoop loop;
  ReconnectTimer timer(20);
  int attempts = 0;
  EXPECT_TRUE(timer.schedule([&] { ++attempts; }));
  EXPECT_TRUE(timer.pending());
  EXPECT_FALSE(timer.schedule([&] { attempts += 100; })) << "one pending attempt at a time";
  EXPECT_EQ(attempts, 0) << "nothing runs before the delay";
  // The attempt runs only from the loop. runLoopUntil turns the loop until the predicate holds,
  // and ASSERT ends the test if it returns false.
  ASSERT_TRUE(test::runLoopUntil(loop, [&] { return attempts > 0; }));
  EXPECT_EQ(attempts, 1);
  EXPECT_FALSE(timer.pending());

  // An attempt may schedule the next one, as a link that is still down does.
  EXPECT_TRUE(timer.schedule([&] {
    ++attempts;
    // This inner schedule has to be accepted from inside the running attempt, since attempts only
    // reaches 3 if the inner attempt runs.
    timer.schedule([&] { ++attempts; });
  }));
  ASSERT_TRUE(test::runLoopUntil(loop, [&] { return attempts == 3; }));
  // Running the loop another 60ms shows the chain stops: the inner attempt scheduled nothing, so
  // the count stays 3.
  test::runLoopFor(loop, 60ms);
  EXPECT_EQ(attempts, 3);
}

TEST(ReconnectTimer, StopAndDestructionDropThePendingAttempt) {
  MessageLoop loop;
  int attempts = 0;

  ReconnectTimer stopped(10);
  ASSERT_TRUE(stopped.schedule([&] { ++attempts; }));
  // stop() drops the attempt scheduled above, and the timer then refuses new ones.
  stopped.stop();
  EXPECT_TRUE(stopped.stopped());
  EXPECT_FALSE(stopped.schedule([&] { ++attempts; })) << "a stopped timer stays stopped";

  auto destroyed = std::make_unique<ReconnectTimer>(10);
  ASSERT_TRUE(destroyed->schedule([&] { ++attempts; }));
  // Destroying a timer with a pending attempt drops it as well. The 60ms loop run below would have
  // fired either attempt if it had survived.
  destroyed.reset();

  test::runLoopFor(loop, 60ms);
  EXPECT_EQ(attempts, 0);
}

TEST(ReconnectTimer, WithoutALoopNothingIsScheduled) {
  bool scheduled = true;
  std::thread([&] {
    // The timer is made on a fresh std::thread that has no MessageLoop, so schedule() returns
    // false. scheduled starts as true, so false shows the call really ran.
    ReconnectTimer timer(10);
    scheduled = timer.schedule([] {});
  }).join();
  EXPECT_FALSE(scheduled);
}

}  // namespace
}  // namespace base
