/*
 * Drives a MessageLoop delegate over one io_context on the loop's thread. Each pass runs one
 * immediate task, one due delayed task and every ready I/O handler without blocking, then one idle
 * task if nothing else ran, and only then blocks in run_one() until a handler, a scheduleWork
 * wake-up or the next delayed run time.
 */
#include "base/threading/message_pump_for_asio.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <chrono>

#include "base/threading/pending_task.h"

namespace base {

MessagePumpForAsio::MessagePumpForAsio() = default;
MessagePumpForAsio::~MessagePumpForAsio() = default;

void MessagePumpForAsio::run(Delegate* delegate) {
  // Keeps run_one() blocking instead of returning when no I/O is outstanding.
  auto guard = asio::make_work_guard(ioContext_);
  for (;;) {
    bool didWork = delegate->doWork();
    if (!keepRunning_) break;

    didWork |= delegate->doDelayedWork(&delayedWorkTime_);
    if (!keepRunning_) break;

    // restart() lets the context run again if an earlier call left it stopped.
    ioContext_.restart();
    size_t handlers = ioContext_.poll();
    if (!keepRunning_) break;
    if (handlers > 0 || didWork) continue;

    didWork = delegate->doIdleWork();
    if (!keepRunning_) break;
    if (didWork) continue;

    if (delayedWorkTime_ == 0) {
      ioContext_.restart();
      ioContext_.run_one();
    } else {
      // Truncates to whole milliseconds: with 1.5 ms left it waits 1 ms; with 0.9 ms left
      // remainingMs is 0, so the time is cleared and the next pass's doDelayedWork sets it again.
      int64_t remainingMs = (delayedWorkTime_ - monotonicNowNs()) / 1000000;
      if (remainingMs <= 0) {
        delayedWorkTime_ = 0;
        continue;
      }
      ioContext_.restart();
      ioContext_.run_one_for(std::chrono::milliseconds(remainingMs));
    }
  }
  // Reset so a later run() does not stop at once.
  keepRunning_ = true;
}

void MessagePumpForAsio::quit() { keepRunning_ = false; }

void MessagePumpForAsio::scheduleWork() {
  asio::post(ioContext_, [] {});
}

void MessagePumpForAsio::scheduleDelayedWork(int64_t delayedWorkTime) { delayedWorkTime_ = delayedWorkTime; }

}  // namespace base
