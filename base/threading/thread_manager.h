// The process-wide worker threads, started once and kept until the process
// ends:
//   first  - unused by the program (IPC channels of kind 1);
//   second - the IPC worker thread: the host-link agents and their channels;
//   third  - the callback worker thread: main-window callbacks and MQTT
//            publications (IPC channels of kind 2).
//
// The first instance() call creates the manager and starts the threads in the
// order third, second, first, each returning once its loop runs. Any thread
// may call instance(); the manager is never destroyed.
#pragma once

#include <memory>

#include "base/threading/thread.h"

namespace base {

class MessageLoop;
class TaskRunner;

class ThreadManager {
 public:
  static ThreadManager& instance();

  virtual ~ThreadManager();
  ThreadManager(const ThreadManager&) = delete;
  ThreadManager& operator=(const ThreadManager&) = delete;

  Thread& firstWorkerThread() { return first_; }
  Thread& ipcWorkerThread() { return second_; }
  Thread& callbackWorkerThread() { return third_; }

  MessageLoop* firstWorkerLoop() const { return first_.messageLoop(); }
  MessageLoop* ipcWorkerLoop() const { return second_.messageLoop(); }
  MessageLoop* callbackWorkerLoop() const { return third_.messageLoop(); }

  std::shared_ptr<TaskRunner> ipcWorkerTaskRunner() const { return second_.taskRunner(); }
  std::shared_ptr<TaskRunner> callbackWorkerTaskRunner() const { return third_.taskRunner(); }

 private:
  ThreadManager();

  Thread first_;
  Thread second_;
  Thread third_;
};

}  // namespace base
