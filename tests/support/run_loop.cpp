#include "tests/support/run_loop.h"

#include <memory>

#include "base/threading/message_loop.h"

namespace test {

bool runLoopUntil(base::MessageLoop& loop, const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The checker re-posts itself until it quits the loop, so nothing of it is
  // left queued when run() returns.
  auto check = std::make_shared<std::function<void()>>();
  // A checker left queued by someone else's quit finds |weak| expired once this
  // call has returned and then touches nothing.
  *check = [&loop, &condition, deadline, weak = std::weak_ptr<std::function<void()>>(check)] {
    auto self = weak.lock();
    if (!self) return;
    if (condition() || std::chrono::steady_clock::now() >= deadline) {
      loop.quit();
      return;
    }
    loop.postDelayedTask(*self, 1);
  };
  loop.postTask(*check);
  loop.run();
  return condition();
}

void runLoopFor(base::MessageLoop& loop, std::chrono::milliseconds duration) {
  runLoopUntil(
      loop, [] { return false; }, duration);
}

}  // namespace test
