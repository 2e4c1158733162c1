// A posted task's way to learn whether the object it was posted for still
// exists. The object holds an AliveToken and posts guard(call) instead of a
// call that captures `this`: once the token is gone (the object destroyed) or
// invalidated, the task does nothing.
//
//   runner->postDelayedTask(alive_.guard([this] { reconnect(); }), 1000);
//
// The object, its token and the tasks it guards belong to one thread (the
// loop's own): the check and the call happen there, and so does the
// destruction, so nothing can end the object between the two.
#pragma once

#include <memory>
#include <utility>

#include "base/threading/pending_task.h"

namespace base {

class AliveToken {
 public:
  AliveToken() : alive_(std::make_shared<char>()) {}
  AliveToken(const AliveToken&) = delete;
  AliveToken& operator=(const AliveToken&) = delete;

  // Tasks guarded so far (and later) no longer run their call.
  void invalidate() { alive_.reset(); }

  template <typename Call>
  Task guard(Call call) const {
    return [alive = std::weak_ptr<char>(alive_), call = std::move(call)]() mutable {
      if (!alive.expired()) call();
    };
  }

 private:
  std::shared_ptr<char> alive_;
};

}  // namespace base
