// The local wall-clock time split into its fields, as the log prefix and the
// log file name need it. Callable from any thread.
#pragma once

#include <chrono>

namespace base {

struct LocalTime {
  int year = 0;    // e.g. 2026
  int month = 0;   // 1-12
  int day = 0;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-60
  int millisecond = 0;
};

// The local time now.
LocalTime localTimeNow();
// The local time of |when|.
LocalTime localTimeOf(std::chrono::system_clock::time_point when);

}  // namespace base
