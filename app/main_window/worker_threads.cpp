/*
 * Runs each body on its own std::thread and records a shared done flag for each thread in a
 * mutex-guarded list. start reaps finished threads before adding one. requestStop sets the
 * stopping flag and wakes every waitFor. stop then takes the whole list out under the lock and
 * joins outside it, so workers calling waitFor meanwhile do not block on the joins.
 */
#include "app/main_window/worker_threads.h"

namespace app {

WorkerThreads::~WorkerThreads() { stop(); }

bool WorkerThreads::start(std::function<void()> body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_.load()) return false;
  reapFinished();
  // The flag is shared between the thread and its list entry, so reapFinished joins only threads
  // whose body has already returned and never waits there.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([body = std::move(body), done] {
                              body();
                              done->store(true);
                            }),
                            done});
  return true;
}

bool WorkerThreads::waitFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
  return stopping_.load();
}

void WorkerThreads::requestStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  wake_.notify_all();
}

void WorkerThreads::stop() {
  requestStop();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
}

int WorkerThreads::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const Worker& worker : workers_) count += worker.done->load() ? 0 : 1;
  return count;
}

void WorkerThreads::reapFinished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace app
