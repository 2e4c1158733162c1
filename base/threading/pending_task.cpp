#include "base/threading/pending_task.h"

#include <chrono>
#include <utility>

namespace base {

int64_t monotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

PendingTask::PendingTask(Task task, int64_t delayedRunTime, bool nestable)
    : task(std::move(task)), delayed_run_time(delayedRunTime), nestable(nestable) {}

bool PendingTask::operator<(const PendingTask& other) const {
  if (delayed_run_time != other.delayed_run_time) return delayed_run_time > other.delayed_run_time;
  // Unsigned subtraction wraps without undefined behaviour; the signed view of
  // the difference tells which number was handed out first.
  int32_t difference =
      static_cast<int32_t>(static_cast<uint32_t>(sequence_num) - static_cast<uint32_t>(other.sequence_num));
  return difference > 0;
}

}  // namespace base
