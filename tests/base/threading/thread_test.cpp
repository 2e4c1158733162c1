/*
 * Tests Thread's life cycle and the ThreadManager singleton. A Thread starts STOPPED with no loop
 * or runner. start() gives it a worker with its own MessageLoop and TaskRunner, and stop() joins
 * the worker, clears both and returns an empty error_code on success. A runner kept past stop()
 * drops its posts, stop() called from the worker is refused, and start() needs a stop() since the
 * previous start. Answers computed on workers are posted back to a loop on the test thread and
 * read after runLoopUntil, so every check runs on one thread.
 */
#include "base/threading/thread.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/threading/task_runner.h"
#include "base/threading/thread_manager.h"
#include "tests/support/log_capture.h"
#include "tests/support/run_loop.h"
#include "tests/support/wait_until.h"

namespace base {
namespace {

TEST(ThreadTest, StartRunsLoopAndStopJoins) {
  Thread thread;
  EXPECT_EQ(thread.state(), Thread::STOPPED);
  EXPECT_EQ(thread.taskRunner(), nullptr);
  thread.start();
  EXPECT_EQ(thread.state(), Thread::STARTED);
  ASSERT_NE(thread.messageLoop(), nullptr);
  auto runner = thread.taskRunner();
  ASSERT_NE(runner, nullptr);
  // The runner belongs to the worker, not to the test thread that holds the pointer.
  EXPECT_FALSE(runner->belongsToCurrentThread());

  // Tasks queued before stop() still run; stop() returns after the worker ended.
  std::atomic<int> ran{0};
  std::atomic<bool> belongs{false};
  std::atomic<int> workerTid{0};
  std::atomic<bool> currentIsThreadsLoop{false};
  // The loop pointer is taken before stop(), because stop() clears messageLoop() to nullptr.
  MessageLoop* threadLoop = thread.messageLoop();
  runner->postTask([&] {
    belongs = runner->belongsToCurrentThread();
    // gettid() inside the task gives the kernel id of the thread that ran it, which is later
    // compared with threadId().
    workerTid = static_cast<int>(gettid());
    currentIsThreadsLoop = MessageLoop::current() == threadLoop;
    ++ran;
  });
  // All 101 tasks are queued before stop(), and ran reaches 101 only if none of them is dropped.
  for (int i = 0; i < 100; ++i) runner->postTask([&] { ++ran; });
  EXPECT_FALSE(thread.stop());
  EXPECT_EQ(ran, 101);
  EXPECT_TRUE(belongs);
  EXPECT_TRUE(currentIsThreadsLoop);
  EXPECT_EQ(workerTid, thread.threadId());
  EXPECT_EQ(thread.state(), Thread::STOPPED);
  EXPECT_EQ(thread.messageLoop(), nullptr);
  EXPECT_EQ(thread.taskRunner(), nullptr);

  // The runner outlives the worker; posts are dropped.
  bool ranLate = false;
  // The shared_ptr keeps the runner object usable after its worker ended. postTask accepts the
  // call but never runs it on this thread.
  runner->postTask([&] { ranLate = true; });
  EXPECT_FALSE(ranLate);
  EXPECT_FALSE(thread.stop());  // stopping twice is harmless
}

TEST(ThreadTest, StopOnTheWorkerItselfIsRefused) {
  MessageLoop loop;  // the test thread's loop receives the worker's answer
  auto back = loop.taskRunner();
  Thread thread;
  thread.start();
  std::error_code result;
  bool answered = false;
  // A stop() called inside a worker task would have to join its own thread. It returns
  // resource_deadlock_would_occur and leaves the state STARTED.
  thread.taskRunner()->postTask([&] {
    std::error_code error = thread.stop();
    // error is captured by value because the worker's local is gone by the time the test thread's
    // loop runs this answer. result and answered are written only on the test thread.
    back->postTask([&, error] {
      result = error;
      answered = true;
    });
  });
  ASSERT_TRUE(test::runLoopUntil(loop, [&] { return answered; }));
  EXPECT_EQ(result, std::errc::resource_deadlock_would_occur);
  EXPECT_EQ(thread.state(), Thread::STARTED);  // nothing changed
  // A stop() from the test thread afterwards succeeds as usual.
  EXPECT_FALSE(thread.stop());
  EXPECT_EQ(thread.state(), Thread::STOPPED);
}

TEST(ThreadTest, StartAgainAfterStop) {
  Thread thread;
  thread.start();
  EXPECT_FALSE(thread.stop());
  // The same Thread object starts a second worker after a stop, and the new runner runs tasks.
  thread.start();
  std::atomic<bool> ran{false};
  thread.taskRunner()->postTask([&] { ran = true; });
  EXPECT_FALSE(thread.stop());
  EXPECT_TRUE(ran);
}

// start() on a thread that has not been stopped since its last start is
// refused with a log line, whether its loop still runs or has quit by itself
// (the worker ended but was not joined yet); stop() then makes it startable.
TEST(ThreadTest, StartWithoutStopIsRefused) {
  // There are two cases: a worker whose loop is running, and one whose loop ended after postQuit
  // while its thread has not been joined.
  struct Case {
    const char* name;
    bool loopQuitByItself;
  } cases[] = {{"running", false}, {"loop quit by itself", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    Thread thread;
    ASSERT_TRUE(thread.start());
    auto runner = thread.taskRunner();
    if (c.loopQuitByItself) {
      // postQuit ends the worker's loop from outside. taskRunner() turning nullptr shows the loop
      // is gone, though no stop() has run yet.
      runner->postQuit();
      ASSERT_TRUE(test::waitUntil([&] { return thread.taskRunner() == nullptr; }));
    }
    EXPECT_FALSE(thread.start());
    // Exactly one ERROR line from thread.cpp shows the refusal is logged once and nothing else is
    // logged at that level.
    EXPECT_EQ(log.countLines("ERROR thread.cpp:"), 1) << log.text();
    EXPECT_EQ(log.countLines("Thread::start: the thread was started already and not stopped"), 1) << log.text();
    if (!c.loopQuitByItself) {
      // The running worker is untouched.
      std::promise<bool> ran;
      // The old runner still reaches the worker, which shows the refused start() left it as it
      // was.
      runner->postTask([&] { ran.set_value(runner->belongsToCurrentThread()); });
      EXPECT_TRUE(ran.get_future().get());
    }
    // stop() joins either kind of worker, and start() then succeeds again.
    EXPECT_FALSE(thread.stop());
    EXPECT_EQ(thread.state(), Thread::STOPPED);
    ASSERT_TRUE(thread.start());
    EXPECT_EQ(thread.state(), Thread::STARTED);
    EXPECT_FALSE(thread.stop());
  }
}

// instance() returns the same object on each call. The three thread ids match across calls, differ
// from each other and are nonzero, so the threads were started once and are distinct.
TEST(ThreadManagerTest, InstanceStartsTheThreeThreadsOnce) {
  ThreadManager& first = ThreadManager::instance();
  std::vector<int> tids = {first.firstWorkerThread().threadId(), first.ipcWorkerThread().threadId(),
                           first.callbackWorkerThread().threadId()};
  ThreadManager& second = ThreadManager::instance();
  EXPECT_EQ(&first, &second);
  std::vector<int> tidsAgain = {second.firstWorkerThread().threadId(), second.ipcWorkerThread().threadId(),
                                second.callbackWorkerThread().threadId()};
  EXPECT_EQ(tids, tidsAgain);
  EXPECT_EQ(std::set<int>(tids.begin(), tids.end()).size(), 3u);
  for (int tid : tids) EXPECT_NE(tid, 0);

  ASSERT_NE(second.ipcWorkerLoop(), nullptr);
  ASSERT_NE(second.callbackWorkerLoop(), nullptr);
  ASSERT_NE(second.firstWorkerLoop(), nullptr);
  // The manager's runners are the same shared_ptr objects its loops hand out.
  EXPECT_EQ(second.ipcWorkerTaskRunner(), second.ipcWorkerLoop()->taskRunner());
  EXPECT_EQ(second.callbackWorkerTaskRunner(), second.callbackWorkerLoop()->taskRunner());

  // Each runner reaches its own thread.
  MessageLoop loop;
  auto back = loop.taskRunner();
  std::vector<int> seen(2, 0);
  int answers = 0;
  // runners[0] is the ipc worker's runner and runners[1] the callback worker's, so seen[0] is
  // compared with tids[1] and seen[1] with tids[2]. The first worker, tids[0], gets no task here.
  std::shared_ptr<TaskRunner> runners[] = {second.ipcWorkerTaskRunner(), second.callbackWorkerTaskRunner()};
  for (int i = 0; i < 2; ++i) {
    auto runner = runners[i];
    runner->postTask([&, i, runner] {
      // A task that finds itself off its runner's thread reports -1, which cannot equal a nonzero
      // thread id.
      int tid = runner->belongsToCurrentThread() ? static_cast<int>(gettid()) : -1;
      // The answer goes back to the test thread's loop, so seen and answers are written only
      // there.
      back->postTask([&, i, tid] {
        seen[i] = tid;
        ++answers;
      });
    });
  }
  ASSERT_TRUE(test::runLoopUntil(loop, [&] { return answers == 2; }));
  EXPECT_EQ(seen[0], tids[1]);
  EXPECT_EQ(seen[1], tids[2]);
}

}  // namespace
}  // namespace base
