/*
 * Schedules one retry at a time as a delayed task on the caller's loop; pending_ refuses a second
 * schedule until the task starts, and the task checks stopped_ again before the attempt.
 */
#include "base/threading/reconnect_timer.h"

#include <utility>

#include "base/threading/message_loop.h"
#include "base/threading/task_runner.h"

namespace base {

bool ReconnectTimer::schedule(Task attempt) {
  if (stopped_ || pending_) return false;
  MessageLoop* loop = MessageLoop::current();
  if (!loop) return false;
  pending_ = true;
  loop->taskRunner()->postDelayedTask(alive_.guard([this, attempt = std::move(attempt)] {
    pending_ = false;
    if (!stopped_) attempt();
  }),
                                      delayMs_);
  return true;
}

void ReconnectTimer::stop() {
  stopped_ = true;
  pending_ = false;
  alive_.invalidate();
}

}  // namespace base
