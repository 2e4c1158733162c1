// The I/O pump: a MessagePump over an asio::io_context, so a loop runs its
// tasks and the completion handlers of its sockets on one thread.
//
// Owned (shared) by its MessageLoop; used on the loop's thread except for
// scheduleWork. The io_context is reached by the loop's I/O users (IpcChannel)
// through ioContext(). Linux needs no socket start-up, so there is nothing to
// count across pumps.
#pragma once

#include <asio/io_context.hpp>

#include <cstdint>

#include "base/threading/message_pump.h"

namespace base {

class MessagePumpForAsio : public MessagePump {
 public:
  MessagePumpForAsio();
  ~MessagePumpForAsio() override;
  MessagePumpForAsio(const MessagePumpForAsio&) = delete;
  MessagePumpForAsio& operator=(const MessagePumpForAsio&) = delete;

  // Runs tasks, polls ready handlers between them without blocking, and blocks
  // only when there is neither a task nor a ready handler.
  void run(Delegate* delegate) override;
  void quit() override;
  // Posts an empty handler, which ends a blocking wait. Thread-safe.
  void scheduleWork() override;
  void scheduleDelayedWork(int64_t delayedWorkTime) override;

  asio::io_context& ioContext() { return ioContext_; }

 private:
  bool keepRunning_ = true;
  asio::io_context ioContext_{1};  // one thread runs it
  int64_t delayedWorkTime_ = 0;
};

}  // namespace base
