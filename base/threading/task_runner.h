// The handle other threads use to reach a thread: a TaskRunner posts tasks
// to one MessageLoop and tells whether the caller is on that loop's thread.
//
// Always held by std::shared_ptr; any thread may call any operation. Objects
// bound to a thread check belongsToCurrentThread() and post themselves across
// when called from elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "base/threading/pending_task.h"

namespace base {

class MessageLoop;

class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
 public:
  virtual ~TaskRunner() = default;

  virtual bool belongsToCurrentThread() const = 0;
  virtual void postTask(Task task) = 0;
  virtual void postDelayedTask(Task task, int64_t delayMs) = 0;
  virtual void postNonNestableTask(Task task) = 0;
  virtual void postNonNestableDelayedTask(Task task, int64_t delayMs) = 0;
  // Asks the loop to quit once the tasks queued ahead of this request have run.
  virtual void postQuit() = 0;
};

// The runner of one MessageLoop; created by the loop and outliving it. After
// the loop is gone every post destroys its task on the posting thread without
// running it.
class MessageLoopTaskRunner : public TaskRunner {
 public:
  explicit MessageLoopTaskRunner(MessageLoop* loop);

  bool belongsToCurrentThread() const override;
  void postTask(Task task) override;
  void postDelayedTask(Task task, int64_t delayMs) override;
  void postNonNestableTask(Task task) override;
  void postNonNestableDelayedTask(Task task, int64_t delayMs) override;
  void postQuit() override;

 private:
  friend class MessageLoop;
  // Called by the loop's destructor on the loop's thread.
  void willDestroyCurrentMessageLoop();

  MessageLoop* loop_;  // guarded by lock_; null once the loop is gone
  mutable std::shared_mutex lock_;
  const std::thread::id threadId_;
};

}  // namespace base
