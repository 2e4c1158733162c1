#include "base/threading/thread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/logging.h"
#include "base/threading/task_runner.h"

namespace base {

Thread::Thread() = default;

Thread::~Thread() {
  if (stop()) {
    // The worker is destroying its own Thread: it can neither be joined nor
    // left behind running.
    std::fputs("base::Thread destroyed on its own worker thread\n", stderr);
    std::abort();
  }
}

bool Thread::start(MessageLoop::Type type) {
  if (thread_.joinable()) {
    // Replacing a joinable std::thread would end the process.
    LOG(ERROR) << "Thread::start: the thread was started already and not stopped";
    return false;
  }
  state_ = STARTING;
  {
    std::lock_guard<std::mutex> lock(runningLock_);
    running_ = false;
  }
  thread_ = std::thread(&Thread::threadMain, this, type);
  std::unique_lock<std::mutex> lock(runningLock_);
  runningCondition_.wait(lock, [this] { return running_; });
  state_ = STARTED;
  return true;
}

std::error_code Thread::stop() {
  if (state_ == STOPPED) return {};
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id())
    return std::make_error_code(std::errc::resource_deadlock_would_occur);
  // Through the runner rather than the raw loop pointer: a loop that already
  // quit on its own may be going away right now.
  std::shared_ptr<TaskRunner> runner = taskRunner();
  if (state_ != STOPPING && runner) {
    state_ = STOPPING;
    runner->postQuit();
  }
  if (thread_.joinable()) thread_.join();
  state_ = STOPPED;
  return {};
}

std::shared_ptr<TaskRunner> Thread::taskRunner() const {
  std::lock_guard<std::mutex> lock(runningLock_);
  return running_ ? taskRunner_ : nullptr;
}

void Thread::threadMain(MessageLoop::Type type) {
  auto loop = std::make_unique<MessageLoop>(type);
  messageLoop_ = loop.get();
  threadId_ = static_cast<int>(gettid());
  {
    std::lock_guard<std::mutex> lock(runningLock_);
    taskRunner_ = loop->taskRunner();
    running_ = true;
  }
  runningCondition_.notify_all();

  loop->run();

  {
    std::lock_guard<std::mutex> lock(runningLock_);
    running_ = false;
    taskRunner_.reset();
  }
  messageLoop_ = nullptr;
  loop.reset();
}

}  // namespace base
