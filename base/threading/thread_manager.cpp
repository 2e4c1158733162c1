#include "base/threading/thread_manager.h"

namespace base {

ThreadManager& ThreadManager::instance() {
  // Deliberately leaked: the workers run until the process ends, so nothing
  // may join them during static destruction.
  static ThreadManager* manager = new ThreadManager();
  return *manager;
}

ThreadManager::ThreadManager() {
  third_.start(MessageLoop::TYPE_ASIO);
  second_.start(MessageLoop::TYPE_ASIO);
  first_.start(MessageLoop::TYPE_ASIO);
}

ThreadManager::~ThreadManager() = default;

}  // namespace base
