// A thread's task queue: tasks posted from any thread (through the loop's
// TaskRunner) run one at a time on the thread that constructed the loop,
// in posting order, optionally after a delay; non-nestable tasks wait until
// the loop has nothing else to do.
//
// Construct, run and destroy the loop on one thread; it registers itself as
// MessageLoop::current() there. Other threads reach it only through
// taskRunner(); everything but the incoming queue is touched only on the
// loop's thread. Usually a Thread owns the loop (on its stack); a test may
// make one on its own thread and run it.
//
//   base::MessageLoop loop;
//   auto runner = loop.taskRunner();
//   runner->postDelayedTask([&] { ... }, 10);
//   runner->postQuit();
//   loop.run();
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include "base/threading/message_pump.h"
#include "base/threading/pending_task.h"

namespace base {

class MessageLoopTaskRunner;
class MessagePumpForAsio;
class TaskRunner;

class MessageLoop : public MessagePump::Delegate {
 public:
  // The pump a loop runs on. This program only uses the I/O pump.
  enum Type : int32_t {
    TYPE_ASIO = 1,
  };

  explicit MessageLoop(Type type = TYPE_ASIO);
  ~MessageLoop() override;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop constructed on the calling thread, or null.
  static MessageLoop* current();

  // Runs tasks until quit(); may be run again afterwards.
  void run();
  // Makes run() return once the current task is done. Loop thread only.
  void quit();
  // A task that calls quit() on this loop.
  Task quitClosure();

  std::shared_ptr<TaskRunner> taskRunner() const;
  MessagePump* pump() const { return pump_.get(); }
  // The I/O pump's context, on which the loop's sockets do their I/O.
  MessagePumpForAsio* asioPump() const;

  // The longest delay a task waits: a longer one (up to INT64_MAX) is cut to
  // this, as the Windows timers cap theirs, instead of overflowing the run
  // time into the past. About 24.8 days.
  static constexpr int64_t kMaxDelayMs = 0x7FFFFFFF;

  // Any thread. A delay of 0 or less means "as soon as possible"; one above
  // kMaxDelayMs means kMaxDelayMs.
  void postTask(Task task);
  void postDelayedTask(Task task, int64_t delayMs);
  void postNonNestableTask(Task task);
  void postNonNestableDelayedTask(Task task, int64_t delayMs);

  // MessagePump::Delegate; public so a test can drive the loop step by step.
  bool doWork() override;
  bool doDelayedWork(int64_t* nextDelayedWorkTime) override;
  bool doIdleWork() override;

  // Test seam: replaces the monotonic clock (ns) used for run times. Only for
  // tests that drive the delegate directly; the pump's waits use the real clock.
  void setClockForTesting(std::function<int64_t()> clock);

 private:
  // FIFO that keeps its storage when drained, so a steady flow of tasks
  // allocates nothing for the queue itself.
  class TaskQueue {
   public:
    bool empty() const { return head_ == tasks_.size(); }
    void push(PendingTask task) { tasks_.push_back(std::move(task)); }
    PendingTask pop();
    void swap(TaskQueue& other);
    void clear();

   private:
    std::vector<PendingTask> tasks_;
    size_t head_ = 0;
  };

  int64_t now() const;
  void addToIncomingQueue(Task task, int64_t delayMs, bool nestable);
  void reloadWorkQueue();
  void addToDelayedQueue(PendingTask task);
  bool deferOrRunPendingTask(PendingTask task);
  void runTask(PendingTask& task);
  bool deletePendingTasks();

  Type type_;
  int64_t recentTime_ = 0;
  std::priority_queue<PendingTask> delayedWorkQueue_;
  TaskQueue workQueue_;
  std::deque<PendingTask> deferredNonNestableWorkQueue_;
  bool nestableTasksAllowed_ = true;
  std::shared_ptr<MessagePump> pump_;
  TaskQueue incomingQueue_;
  std::mutex incomingQueueLock_;
  int32_t nextSequenceNum_ = 0;
  std::shared_ptr<MessageLoopTaskRunner> taskRunner_;
  std::function<int64_t()> clock_;
};

}  // namespace base
