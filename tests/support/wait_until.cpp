/*
 * waitUntil retries a predicate at a fixed step until a deadline, and waitUntilThreadBlocks uses
 * it to watch a thread's state in /proc.
 */
#include "tests/support/wait_until.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds step) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Past the deadline the condition is asked once more, and its answer is the result.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(step);
  }
  return true;
}

pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool waitUntilThreadBlocks(pid_t tid, std::chrono::milliseconds limit) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return waitUntil(
      [&] {
        std::ifstream file(path);
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "tid (name) S ...": the name may hold spaces and brackets, the
        // state follows the last ')'.
        const size_t close = stat.rfind(')');
        // close + 2 skips the ')' and the space. Only 'S', interruptible sleep, ends the wait; a
        // running thread or one in 'D' keeps it going.
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
      },
      limit, std::chrono::milliseconds(1));
}

}  // namespace test
