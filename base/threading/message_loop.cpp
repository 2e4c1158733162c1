#include "base/threading/message_loop.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/threading/message_pump_for_asio.h"
#include "base/threading/task_runner.h"

namespace base {

namespace {

thread_local MessageLoop* currentLoop = nullptr;

// Tasks whose destruction keeps posting more are given up on after this many
// rounds.
constexpr int kMaxDeleteRounds = 100;

}  // namespace

PendingTask MessageLoop::TaskQueue::pop() {
  PendingTask task = std::move(tasks_[head_++]);
  if (head_ == tasks_.size()) clear();
  return task;
}

void MessageLoop::TaskQueue::swap(TaskQueue& other) {
  tasks_.swap(other.tasks_);
  std::swap(head_, other.head_);
}

void MessageLoop::TaskQueue::clear() {
  tasks_.clear();
  head_ = 0;
}

MessageLoop::MessageLoop(Type type) : type_(type) {
  currentLoop = this;
  taskRunner_ = std::make_shared<MessageLoopTaskRunner>(this);
  pump_ = std::make_shared<MessagePumpForAsio>();
}

MessageLoop::~MessageLoop() {
  // Destroying a task may post new ones; each round picks those up again.
  for (int round = 0; round < kMaxDeleteRounds; ++round) {
    reloadWorkQueue();
    deletePendingTasks();
    reloadWorkQueue();
    if (!deletePendingTasks()) break;
  }
  taskRunner_->willDestroyCurrentMessageLoop();
  taskRunner_.reset();
  if (currentLoop == this) currentLoop = nullptr;
  // Tasks posted after the last round, before the runner let go, are destroyed
  // with the queues without running.
}

MessageLoop* MessageLoop::current() { return currentLoop; }

void MessageLoop::run() { pump_->run(this); }

void MessageLoop::quit() { pump_->quit(); }

Task MessageLoop::quitClosure() {
  return [this] { quit(); };
}

std::shared_ptr<TaskRunner> MessageLoop::taskRunner() const { return taskRunner_; }

MessagePumpForAsio* MessageLoop::asioPump() const { return static_cast<MessagePumpForAsio*>(pump_.get()); }

void MessageLoop::postTask(Task task) { addToIncomingQueue(std::move(task), 0, true); }

void MessageLoop::postDelayedTask(Task task, int64_t delayMs) { addToIncomingQueue(std::move(task), delayMs, true); }

void MessageLoop::postNonNestableTask(Task task) { addToIncomingQueue(std::move(task), 0, false); }

void MessageLoop::postNonNestableDelayedTask(Task task, int64_t delayMs) {
  addToIncomingQueue(std::move(task), delayMs, false);
}

void MessageLoop::setClockForTesting(std::function<int64_t()> clock) { clock_ = std::move(clock); }

int64_t MessageLoop::now() const { return clock_ ? clock_() : monotonicNowNs(); }

void MessageLoop::addToIncomingQueue(Task task, int64_t delayMs, bool nestable) {
  int64_t runTime = 0;
  if (delayMs > 0) {
    int64_t delayNs = std::min(delayMs, kMaxDelayMs) * 1000000;
    int64_t start = now();
    // Saturates rather than wrapping (only a test clock gets this far).
    runTime =
        start > std::numeric_limits<int64_t>::max() - delayNs ? std::numeric_limits<int64_t>::max() : start + delayNs;
  }
  bool wasEmpty;
  std::shared_ptr<MessagePump> pump;
  {
    std::lock_guard<std::mutex> lock(incomingQueueLock_);
    wasEmpty = incomingQueue_.empty();
    incomingQueue_.push(PendingTask(std::move(task), runTime, nestable));
    // A non-empty queue means a wake-up is already on its way.
    if (wasEmpty) pump = pump_;
  }
  if (pump) pump->scheduleWork();
}

void MessageLoop::reloadWorkQueue() {
  if (!workQueue_.empty()) return;
  std::lock_guard<std::mutex> lock(incomingQueueLock_);
  if (!incomingQueue_.empty()) workQueue_.swap(incomingQueue_);
}

void MessageLoop::addToDelayedQueue(PendingTask task) {
  task.sequence_num = nextSequenceNum_;
  nextSequenceNum_ = static_cast<int32_t>(static_cast<uint32_t>(nextSequenceNum_) + 1u);
  delayedWorkQueue_.push(std::move(task));
}

bool MessageLoop::deferOrRunPendingTask(PendingTask task) {
  if (task.nestable) {
    runTask(task);
    return true;
  }
  deferredNonNestableWorkQueue_.push_back(std::move(task));
  return false;
}

void MessageLoop::runTask(PendingTask& task) {
  nestableTasksAllowed_ = false;
  // Moved out so whatever the task holds is released right after it ran.
  Task work = std::move(task.task);
  work();
  nestableTasksAllowed_ = true;
}

bool MessageLoop::doWork() {
  if (!nestableTasksAllowed_) return false;
  for (;;) {
    reloadWorkQueue();
    if (workQueue_.empty()) return false;
    do {
      PendingTask task = workQueue_.pop();
      if (task.delayed_run_time != 0) {
        bool wasEmpty = delayedWorkQueue_.empty();
        int64_t runTime = task.delayed_run_time;
        addToDelayedQueue(std::move(task));
        if (wasEmpty) pump_->scheduleDelayedWork(runTime);
      } else if (deferOrRunPendingTask(std::move(task))) {
        return true;
      }
    } while (!workQueue_.empty());
  }
}

bool MessageLoop::doDelayedWork(int64_t* nextDelayedWorkTime) {
  if (!nestableTasksAllowed_ || delayedWorkQueue_.empty()) {
    recentTime_ = *nextDelayedWorkTime = 0;
    return false;
  }
  int64_t runTime = delayedWorkQueue_.top().delayed_run_time;
  if (runTime > recentTime_) {
    recentTime_ = now();
    if (runTime > recentTime_) {
      *nextDelayedWorkTime = runTime;
      return false;
    }
  }
  // priority_queue::top is const; the task is moved out right before pop().
  PendingTask task = std::move(const_cast<PendingTask&>(delayedWorkQueue_.top()));
  delayedWorkQueue_.pop();
  if (!delayedWorkQueue_.empty()) *nextDelayedWorkTime = delayedWorkQueue_.top().delayed_run_time;
  return deferOrRunPendingTask(std::move(task));
}

bool MessageLoop::doIdleWork() {
  if (deferredNonNestableWorkQueue_.empty()) return false;
  PendingTask task = std::move(deferredNonNestableWorkQueue_.front());
  deferredNonNestableWorkQueue_.pop_front();
  runTask(task);
  return true;
}

bool MessageLoop::deletePendingTasks() {
  bool deleted = false;
  while (!workQueue_.empty()) {
    PendingTask task = workQueue_.pop();
    deleted = true;
    if (task.delayed_run_time != 0) addToDelayedQueue(std::move(task));
    // An immediate task is destroyed here.
  }
  while (!deferredNonNestableWorkQueue_.empty()) {
    // Moved out first: its destructor may post, which must not touch the queue
    // while an element is being destroyed in place.
    PendingTask task = std::move(deferredNonNestableWorkQueue_.front());
    deferredNonNestableWorkQueue_.pop_front();
    deleted = true;
  }
  while (!delayedWorkQueue_.empty()) {
    PendingTask task = std::move(const_cast<PendingTask&>(delayedWorkQueue_.top()));
    delayedWorkQueue_.pop();
    deleted = true;
  }
  return deleted;
}

}  // namespace base
