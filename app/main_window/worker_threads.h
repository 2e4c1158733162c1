// The main window's own threads: the signalling worker (which lives inside
// the MQTT network loop) and the short ones (a single logon attempt, a
// background registration, the version check). They work as the detached
// threads of the Windows design, but are kept here so the window can end
// them in order when it goes: stop() wakes every wait, refuses new threads
// and joins the running ones, so none outlives what it borrows.
//
// start(), stop() and the destructor: the owner's thread (the UI thread).
// waitFor() and stopping(): the worker threads themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace app {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  ~WorkerThreads();
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // Runs |body| on a new thread; false (nothing started) once stopping.
  bool start(std::function<void()> body);
  // Sleeps |duration| unless stop() comes first; true when stopping.
  bool waitFor(std::chrono::milliseconds duration);
  bool stopping() const { return stopping_.load(); }
  // From now on stopping() is true, waits end and nothing new starts.
  void requestStop();
  // requestStop(), then joins every thread. A body that blocks elsewhere (a
  // network loop, a request) must be ended by its owner in between.
  void stop();
  // Threads started and not yet finished (tests).
  int running() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reapFinished();

  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Worker> workers_;  // guarded by mutex_
};

}  // namespace app
