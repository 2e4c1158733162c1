// The driver of a MessageLoop: waits for work and calls the loop back.
//
// A pump is created and owned (shared) by its MessageLoop and runs on the
// loop's thread. Only scheduleWork may be called from other threads.
#pragma once

#include <cstdint>

namespace base {

class MessagePump {
 public:
  // What the pump drives; MessageLoop implements it. Called on the pump's thread.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    // Runs at most one immediate task; true if one ran.
    virtual bool doWork() = 0;
    // Runs at most one due delayed task; |nextDelayedWorkTime| receives when the
    // next one is due (0: none). True if a task ran.
    virtual bool doDelayedWork(int64_t* nextDelayedWorkTime) = 0;
    // Runs at most one deferred non-nestable task; true if one ran.
    virtual bool doIdleWork() = 0;
  };

  virtual ~MessagePump() = default;

  // Drives |delegate| until quit() is called; the pump can be run again afterwards.
  virtual void run(Delegate* delegate) = 0;
  // Makes run() return at its next check. Call on the pump's own thread.
  virtual void quit() = 0;
  // Wakes the pump because immediate work arrived. Any thread.
  virtual void scheduleWork() = 0;
  // Notes when the next delayed work is due (monotonic ns). The pump's own thread only.
  virtual void scheduleDelayedWork(int64_t delayedWorkTime) = 0;
};

}  // namespace base
