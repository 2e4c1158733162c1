// Polls a condition until it holds or a time limit passes; for tests that
// watch another thread or process.
#pragma once

#include <chrono>
#include <functional>

namespace test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
               std::chrono::milliseconds step = std::chrono::milliseconds(10));

}  // namespace test
