#include "base/threading/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/threading/pending_task.h"
#include "base/threading/task_runner.h"
#include "tests/support/run_loop.h"
#include "tests/support/wait_until.h"

namespace base {
namespace {

constexpr int64_t kMs = 1000000;

// Sets a flag (and remembers the thread) when the task holding it is destroyed.
struct DestructionProbe {
  explicit DestructionProbe(std::atomic<bool>* destroyed, std::thread::id* onThread = nullptr)
      : destroyed(destroyed), onThread(onThread) {}
  ~DestructionProbe() {
    if (onThread) *onThread = std::this_thread::get_id();
    *destroyed = true;
  }
  std::atomic<bool>* destroyed;
  std::thread::id* onThread;
};

TEST(PendingTaskTest, DelayedQueueOrder) {
  struct Case {
    int64_t aTime;
    int32_t aSeq;
    int64_t bTime;
    int32_t bSeq;
    bool aRunsAfterB;
  } cases[] = {
      {10, 0, 20, 1, false},                  // earlier time first
      {20, 0, 10, 1, true},                   // regardless of sequence
      {10, 1, 10, 2, false},                  // equal times: smaller sequence first
      {10, 2, 10, 1, true},                   //
      {10, INT32_MAX, 10, INT32_MIN, false},  // wrapped counter: MIN came after MAX
      {10, INT32_MIN, 10, INT32_MAX, true},   //
      {10, 5, 10, 5, false},                  // equal: neither after the other
  };
  for (const Case& c : cases) {
    PendingTask a(nullptr, c.aTime, true), b(nullptr, c.bTime, true);
    a.sequence_num = c.aSeq;
    b.sequence_num = c.bSeq;
    EXPECT_EQ(a < b, c.aRunsAfterB) << c.aTime << "/" << c.aSeq << " vs " << c.bTime << "/" << c.bSeq;
  }
}

// Drives a loop's delegate by hand against a fake clock.
class ManualLoopTest : public ::testing::Test {
 protected:
  ManualLoopTest() {
    loop_.setClockForTesting([this] { return now_; });
  }

  // Runs everything that is ready at the current fake time, as the pump would.
  void runReady() {
    for (;;) {
      int64_t next = 0;
      bool did = loop_.doWork();
      did |= loop_.doDelayedWork(&next);
      if (did) continue;
      if (!loop_.doIdleWork()) break;
    }
  }

  Task record(std::string name) {
    return [this, name] { order_.push_back(name); };
  }

  int64_t now_ = 1000 * kMs;
  MessageLoop loop_;
  std::vector<std::string> order_;
};

TEST_F(ManualLoopTest, DelayedTasksRunByTimeThenArrival) {
  loop_.postDelayedTask(record("a20"), 20);
  loop_.postDelayedTask(record("b20"), 20);
  loop_.postDelayedTask(record("c5"), 5);
  loop_.postTask(record("now"));
  runReady();
  EXPECT_EQ(order_, (std::vector<std::string>{"now"}));

  int64_t next = 0;
  EXPECT_FALSE(loop_.doDelayedWork(&next));
  EXPECT_EQ(next, now_ + 5 * kMs);

  now_ += 5 * kMs;
  runReady();
  EXPECT_EQ(order_, (std::vector<std::string>{"now", "c5"}));

  now_ += 14 * kMs;
  runReady();
  EXPECT_EQ(order_.size(), 2u);

  now_ += 1 * kMs;
  runReady();
  EXPECT_EQ(order_, (std::vector<std::string>{"now", "c5", "a20", "b20"}));
}

TEST_F(ManualLoopTest, OverdueDelayedTaskRunsAtNextDelayedWork) {
  loop_.postDelayedTask(record("late"), 10);
  now_ += 50 * kMs;  // the time passed before the task reached the delayed queue
  EXPECT_FALSE(loop_.doWork());
  EXPECT_TRUE(order_.empty());
  int64_t next = 0;
  EXPECT_TRUE(loop_.doDelayedWork(&next));
  EXPECT_EQ(order_, (std::vector<std::string>{"late"}));
}

TEST_F(ManualLoopTest, NegativeDelayIsImmediate) {
  loop_.postDelayedTask(record("neg"), -5);
  EXPECT_TRUE(loop_.doWork());
  EXPECT_EQ(order_, (std::vector<std::string>{"neg"}));
}

// Delays beyond the cap wait for the cap instead of overflowing the run time
// into the past (where the task would run at once).
TEST(MessageLoopDelayTest, LongDelaysAreClampedNotWrapped) {
  constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
  constexpr int64_t kCapNs = MessageLoop::kMaxDelayMs * kMs;
  struct Case {
    const char* name;
    int64_t now;
    int64_t delayMs;
    int64_t expectedRunTime;
  } cases[] = {
      {"below the cap", 1000 * kMs, 60000, 1000 * kMs + 60000 * kMs},
      {"at the cap", 1000 * kMs, MessageLoop::kMaxDelayMs, 1000 * kMs + kCapNs},
      {"10^13 ms", 1000 * kMs, 10000000000000, 1000 * kMs + kCapNs},
      {"INT64_MAX ms", 1000 * kMs, kInt64Max, 1000 * kMs + kCapNs},
      {"clock near its end", kInt64Max - kMs, MessageLoop::kMaxDelayMs, kInt64Max},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t now = c.now;
    MessageLoop loop;
    loop.setClockForTesting([&now] { return now; });
    bool ran = false;
    loop.postDelayedTask([&] { ran = true; }, c.delayMs);
    EXPECT_FALSE(loop.doWork());
    int64_t next = 0;
    EXPECT_FALSE(loop.doDelayedWork(&next));
    EXPECT_FALSE(ran);
    EXPECT_EQ(next, c.expectedRunTime);
    if (c.expectedRunTime < kInt64Max) {
      now = c.expectedRunTime - 1;
      EXPECT_FALSE(loop.doDelayedWork(&next));
      EXPECT_FALSE(ran);
    }
    now = c.expectedRunTime;
    EXPECT_TRUE(loop.doDelayedWork(&next));
    EXPECT_TRUE(ran);
  }
}

TEST_F(ManualLoopTest, NonNestableTasksWaitForIdle) {
  loop_.postNonNestableTask(record("nn"));
  loop_.postTask(record("t1"));
  loop_.postNonNestableDelayedTask(record("nn-delayed"), 1);
  loop_.postTask(record("t2"));

  EXPECT_TRUE(loop_.doWork());  // skips "nn" (deferred), runs t1
  EXPECT_TRUE(loop_.doWork());
  EXPECT_FALSE(loop_.doWork());
  EXPECT_EQ(order_, (std::vector<std::string>{"t1", "t2"}));

  now_ += kMs;
  int64_t next = 0;
  EXPECT_FALSE(loop_.doDelayedWork(&next));  // due, but deferred as well
  EXPECT_EQ(order_.size(), 2u);

  EXPECT_TRUE(loop_.doIdleWork());
  EXPECT_TRUE(loop_.doIdleWork());
  EXPECT_FALSE(loop_.doIdleWork());
  EXPECT_EQ(order_, (std::vector<std::string>{"t1", "t2", "nn", "nn-delayed"}));
}

TEST_F(ManualLoopTest, NoNestedWorkWhileATaskRuns) {
  bool nestedDoWork = true, nestedDelayed = true;
  loop_.postTask([&] {
    int64_t next = 0;
    nestedDoWork = loop_.doWork();
    nestedDelayed = loop_.doDelayedWork(&next);
  });
  loop_.postTask(record("second"));
  EXPECT_TRUE(loop_.doWork());
  EXPECT_FALSE(nestedDoWork);
  EXPECT_FALSE(nestedDelayed);
  EXPECT_TRUE(order_.empty());
  EXPECT_TRUE(loop_.doWork());
  EXPECT_EQ(order_, (std::vector<std::string>{"second"}));
}

TEST(MessageLoopTest, CurrentIsTheLoopOfThisThread) {
  EXPECT_EQ(MessageLoop::current(), nullptr);
  {
    MessageLoop loop;
    EXPECT_EQ(MessageLoop::current(), &loop);
    MessageLoop* seenOnOtherThread = &loop;
    std::thread([&] { seenOnOtherThread = MessageLoop::current(); }).join();
    EXPECT_EQ(seenOnOtherThread, nullptr);
  }
  EXPECT_EQ(MessageLoop::current(), nullptr);
}

TEST(MessageLoopTest, RealDelaysRunShortestFirstThenInPostingOrder) {
  MessageLoop loop;
  std::vector<std::string> order;
  loop.postDelayedTask([&] { order.push_back("a"); }, 30);
  loop.postDelayedTask([&] { order.push_back("b"); }, 30);
  loop.postDelayedTask([&] { order.push_back("c"); }, 1);
  loop.postTask([&] { order.push_back("now"); });
  ASSERT_TRUE(test::runLoopUntil(loop, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "c", "a", "b"}));
}

TEST(MessageLoopTest, QuitRunsTasksAheadAndDestroysTasksBehind) {
  std::vector<std::string> order;
  std::atomic<bool> behindDestroyed{false};
  bool behindRan = false;
  {
    MessageLoop loop;
    auto runner = loop.taskRunner();
    runner->postTask([&] { order.push_back("a"); });
    runner->postTask([&] { order.push_back("b"); });
    runner->postQuit();
    auto probe = std::make_shared<DestructionProbe>(&behindDestroyed);
    runner->postTask([&, probe] { behindRan = true; });
    probe.reset();
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(behindDestroyed);
  }
  EXPECT_TRUE(behindDestroyed);
  EXPECT_FALSE(behindRan);
}

TEST(MessageLoopTest, QuitClosureStopsRunAndLoopRunsAgain) {
  MessageLoop loop;
  int runs = 0;
  loop.postTask([&] { ++runs; });
  loop.postTask(loop.quitClosure());
  loop.run();
  loop.postTask([&] { ++runs; });
  loop.postTask(loop.quitClosure());
  loop.run();
  EXPECT_EQ(runs, 2);
}

TEST(MessageLoopTest, PostAfterLoopDiedDestroysTaskOnPostingThread) {
  std::shared_ptr<TaskRunner> runner;
  {
    MessageLoop loop;
    runner = loop.taskRunner();
  }
  std::atomic<bool> destroyed{false};
  std::thread::id destroyedOn;
  bool ran = false;
  std::thread poster([&] {
    auto probe = std::make_shared<DestructionProbe>(&destroyed, &destroyedOn);
    Task task = [&ran, probe] { ran = true; };
    probe.reset();
    runner->postDelayedTask(std::move(task), 5);
    EXPECT_TRUE(destroyed);  // gone before the post returned
  });
  std::thread::id posterId = poster.get_id();
  poster.join();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(destroyedOn, posterId);
  EXPECT_FALSE(ran);
  runner->postQuit();  // no loop: nothing happens
}

TEST(MessageLoopTest, DestructionDestroysTasksPostedByDestroyedTasks) {
  std::atomic<bool> secondDestroyed{false};
  bool anyRan = false;
  {
    MessageLoop loop;
    auto runner = loop.taskRunner();
    // Destroying the first task posts a second one, which must go as well.
    struct PostOnDestroy {
      std::shared_ptr<TaskRunner> runner;
      std::atomic<bool>* secondDestroyed;
      bool* anyRan;
      ~PostOnDestroy() {
        auto probe = std::make_shared<DestructionProbe>(secondDestroyed);
        bool* ran = anyRan;
        runner->postTask([ran, probe] { *ran = true; });
      }
    };
    auto first = std::make_shared<PostOnDestroy>(PostOnDestroy{runner, &secondDestroyed, &anyRan});
    runner->postDelayedTask([first, ran = &anyRan] { *ran = true; }, 60000);
    first.reset();
  }
  EXPECT_TRUE(secondDestroyed);
  EXPECT_FALSE(anyRan);
}

TEST(MessageLoopTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 2000;
  MessageLoop loop;
  auto runner = loop.taskRunner();
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) runner->postTask([&seen, t, i] { seen[t].push_back(i); });
    });
  }
  size_t total = 0;
  ASSERT_TRUE(test::runLoopUntil(loop, [&] {
    total = 0;
    for (auto& s : seen) total += s.size();
    return total == kThreads * kPerThread;
  }));
  for (auto& p : posters) p.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// A loop on its own thread blocks in its wait, on a task due only in 10 s; a
// task posted from another thread must wake it. A pump whose wake-up is
// broken would run it only once the 10 s have passed, so the generous 5 s
// bound tells the two apart. The short task may itself be delayed: the pump
// must then shorten its wait. The loop's first tasks are posted on its own
// thread before it runs, so even a broken wake-up ends the test (after 10 s)
// instead of hanging it.
TEST(MessageLoopTest, PostFromAnotherThreadWakesALoopWaitingOnALongDelay) {
  struct Case {
    const char* name;
    int64_t shortDelayMs;
  } cases[] = {{"immediate task", 0}, {"50 ms task", 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> longRan{false};
    std::promise<std::shared_ptr<TaskRunner>> runnerReady;
    std::promise<void> settled;
    std::atomic<pid_t> workerId{0};
    std::thread worker([&] {
      workerId = test::currentThreadId();
      MessageLoop loop;
      loop.postDelayedTask([&] { longRan = true; }, 10000);
      // Once this has run, the loop has nothing to do for 10 s and waits.
      loop.postTask([&] { settled.set_value(); });
      runnerReady.set_value(loop.taskRunner());
      loop.run();
    });
    std::shared_ptr<TaskRunner> runner = runnerReady.get_future().get();
    settled.get_future().wait();
    ASSERT_TRUE(test::waitUntilThreadBlocks(workerId)) << "the loop never went to its wait";

    std::promise<bool> shortRan;
    std::future<bool> ranBeforeLong = shortRan.get_future();
    runner->postDelayedTask([&] { shortRan.set_value(!longRan.load()); }, c.shortDelayMs);
    EXPECT_EQ(ranBeforeLong.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    runner->postQuit();
    worker.join();
    ASSERT_EQ(ranBeforeLong.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(ranBeforeLong.get());
    EXPECT_FALSE(longRan);
  }
}

TEST(MessageLoopTest, BelongsToCurrentThreadOnlyOnTheLoopsThread) {
  MessageLoop loop;
  auto runner = loop.taskRunner();
  EXPECT_TRUE(runner->belongsToCurrentThread());
  bool onOther = true;
  std::thread([&] { onOther = runner->belongsToCurrentThread(); }).join();
  EXPECT_FALSE(onOther);
}

}  // namespace
}  // namespace base
