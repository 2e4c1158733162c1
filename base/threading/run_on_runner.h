// The one way an object bound to a thread takes a call from anywhere: run it
// at once when the caller is already on the runner's thread, post it there
// otherwise. Whatever |call| captures is what travels, so a hop copies (or
// moves) its arguments into the call; capture a shared pointer to the object
// when the call may outlive the caller's reference.
//
//   void Proxy::start() {
//     base::runOnRunner(*runner_, [self = shared_from_this()] { self->client_->start(); });
//   }
//
// Any thread. A call posted to a runner whose loop is gone is destroyed
// without running (TaskRunner's rule).
#pragma once

#include <utility>

#include "base/threading/pending_task.h"
#include "base/threading/task_runner.h"

namespace base {

template <typename Call>
void runOnRunner(TaskRunner& runner, Call&& call) {
  if (runner.belongsToCurrentThread()) {
    std::forward<Call>(call)();
    return;
  }
  runner.postTask(Task(std::forward<Call>(call)));
}

}  // namespace base
