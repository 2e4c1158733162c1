// A worker thread that runs a MessageLoop until it is stopped.
//
// Owned by whoever starts it (ThreadManager for the program's workers);
// start() and stop() are called from the owning thread, never from the
// worker itself. Other threads reach the worker through taskRunner().
//
// The per-thread COM apartment of the Windows original has no Linux meaning:
// the thread's start-up keeps its order without it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/threading/message_loop.h"

namespace base {

class TaskRunner;

class Thread {
 public:
  enum State : int32_t {
    STARTING = 0,
    STARTED = 1,
    STOPPING = 2,
    STOPPED = 3,
  };

  Thread();
  // Stops the thread. Destroying a Thread on its own worker ends the process.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the worker and returns true once its loop runs. A thread that was
  // started and not stopped since (even one whose loop has quit by itself) is
  // refused with an ERROR line and false: stop() it first.
  bool start(MessageLoop::Type type = MessageLoop::TYPE_ASIO);

  // Lets the tasks queued so far run, ends the loop and joins the worker.
  // Called on the worker itself it refuses with
  // std::errc::resource_deadlock_would_occur and changes nothing.
  std::error_code stop();

  State state() const { return state_.load(); }
  // The worker's loop while it runs, else null. Use it on the worker, or to
  // read its taskRunner() from elsewhere while the thread is known to run.
  MessageLoop* messageLoop() const { return messageLoop_.load(); }
  // The worker's runner; null when the thread is not running.
  std::shared_ptr<TaskRunner> taskRunner() const;
  // The worker's kernel thread id (gettid), 0 before start.
  int threadId() const { return threadId_.load(); }

 private:
  void threadMain(MessageLoop::Type type);

  std::atomic<State> state_{STOPPED};
  std::thread thread_;
  std::atomic<int> threadId_{0};
  bool running_ = false;
  mutable std::mutex runningLock_;
  std::condition_variable runningCondition_;
  std::atomic<MessageLoop*> messageLoop_{nullptr};
  // Kept so taskRunner() stays valid for callers while the loop goes away.
  std::shared_ptr<TaskRunner> taskRunner_;
};

}  // namespace base
