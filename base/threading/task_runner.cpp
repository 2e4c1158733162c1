#include "base/threading/task_runner.h"

#include <mutex>
#include <utility>

#include "base/threading/message_loop.h"

namespace base {

MessageLoopTaskRunner::MessageLoopTaskRunner(MessageLoop* loop) : loop_(loop), threadId_(std::this_thread::get_id()) {}

bool MessageLoopTaskRunner::belongsToCurrentThread() const { return std::this_thread::get_id() == threadId_; }

// Each post holds the lock shared while it hands the task to the loop, so the
// loop's destructor (exclusive) cannot run in between. A task that finds no
// loop is destroyed when the by-value parameter goes, on the posting thread.

void MessageLoopTaskRunner::postTask(Task task) {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (loop_) loop_->postTask(std::move(task));
}

void MessageLoopTaskRunner::postDelayedTask(Task task, int64_t delayMs) {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (loop_) loop_->postDelayedTask(std::move(task), delayMs);
}

void MessageLoopTaskRunner::postNonNestableTask(Task task) {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (loop_) loop_->postNonNestableTask(std::move(task));
}

void MessageLoopTaskRunner::postNonNestableDelayedTask(Task task, int64_t delayMs) {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (loop_) loop_->postNonNestableDelayedTask(std::move(task), delayMs);
}

void MessageLoopTaskRunner::postQuit() {
  std::shared_lock<std::shared_mutex> lock(lock_);
  if (loop_) loop_->postTask(loop_->quitClosure());
}

void MessageLoopTaskRunner::willDestroyCurrentMessageLoop() {
  std::unique_lock<std::shared_mutex> lock(lock_);
  loop_ = nullptr;
}

}  // namespace base
