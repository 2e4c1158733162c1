// The retry schedule of the two host links (the session agent and the
// console client): while the link is down, one attempt after each delay,
// as a delayed task on the link's own loop rather than a blocking wait, so a
// long outage neither blocks the thread nor nests calls. At most one attempt
// is pending at a time; stop() ends the schedule for good, and destroying
// the timer drops a pending attempt.
//
// Owned by the link object and used only on its thread (the IPC worker
// thread in the program).
#pragma once

#include <cstdint>

#include "base/threading/alive_token.h"
#include "base/threading/pending_task.h"

namespace base {

class ReconnectTimer {
 public:
  explicit ReconnectTimer(int64_t delayMs) : delayMs_(delayMs) {}
  ReconnectTimer(const ReconnectTimer&) = delete;
  ReconnectTimer& operator=(const ReconnectTimer&) = delete;

  // Runs |attempt| once, a delay from now, on the calling thread's loop.
  // False, with nothing scheduled, when the timer was stopped, an attempt is
  // already pending, or the calling thread has no message loop.
  bool schedule(Task attempt);
  // No attempt runs any more, pending or later.
  void stop();

  bool stopped() const { return stopped_; }
  bool pending() const { return pending_; }
  void setDelay(int64_t delayMs) { delayMs_ = delayMs; }

 private:
  int64_t delayMs_;
  bool pending_ = false;
  bool stopped_ = false;
  AliveToken alive_;  // last: pending attempts see it go first
};

}  // namespace base
