// Runs the test thread's MessageLoop until a condition holds, instead of
// sleeping: tasks and socket completions of that loop keep running meanwhile.
#pragma once

#include <chrono>
#include <functional>

namespace base {
class MessageLoop;
}

namespace test {

// Runs |loop| (constructed on the calling thread) until |condition| is true or
// |limit| has passed; the condition is checked after every millisecond.
// Returns the condition's final value.
bool runLoopUntil(base::MessageLoop& loop, const std::function<bool()>& condition,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs |loop| for |duration| (to show that something does NOT happen).
void runLoopFor(base::MessageLoop& loop, std::chrono::milliseconds duration);

}  // namespace test
