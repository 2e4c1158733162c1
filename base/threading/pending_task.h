// One queued task of a MessageLoop and the order of the loop's delayed queue.
//
// Tasks are base::Task = std::function<void()>: copyable, so a task can be
// handed around freely; captured state must therefore be copyable too
// (capture a std::shared_ptr for move-only state).
//
// Time: every run time is a point of the monotonic clock in nanoseconds
// (steady_clock); 0 means "no time set" (an immediate task).
#pragma once

#include <cstdint>
#include <functional>

namespace base {

using Task = std::function<void()>;

// Nanoseconds of the monotonic clock; never 0 once the machine has been up.
int64_t monotonicNowNs();

struct PendingTask {
  PendingTask() = default;
  PendingTask(Task task, int64_t delayedRunTime, bool nestable);

  // True when this task runs AFTER |other|: earlier run time first, then the
  // smaller sequence number, compared through the signed difference so the
  // order survives the counter wrapping around. std::priority_queue with this
  // operator keeps the task to run next at its top.
  bool operator<(const PendingTask& other) const;

  Task task;
  int32_t sequence_num = 0;      // set when the task enters the delayed queue
  int64_t delayed_run_time = 0;  // 0: run as soon as possible
  bool nestable = true;
};

}  // namespace base
