// Polls a condition until it holds or a time limit passes; for tests that
// watch another thread or process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

// The calling thread's id in this process (gettid), for threadBlocked.
pid_t currentThreadId();

// Waits until thread |tid| of this process sleeps in the kernel: a thread
// that has gone to wait for work or for an answer. For tests that must act
// only once another thread waits, instead of guessing how long it takes to
// get there. False when it did not within |limit|.
bool waitUntilThreadBlocks(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test
