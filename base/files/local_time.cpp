/*
 * Splits a system_clock time into local calendar fields with localtime_r and carries the
 * sub-second part as milliseconds.
 */
#include "base/files/local_time.h"

#include <time.h>

namespace base {

LocalTime localTimeNow() { return localTimeOf(std::chrono::system_clock::now()); }

LocalTime localTimeOf(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto sinceEpoch = when.time_since_epoch();
  auto secs = duration_cast<seconds>(sinceEpoch);
  auto millis = duration_cast<milliseconds>(sinceEpoch - secs).count();
  // duration_cast truncates toward zero, so -1500 ms gives -1 s and -500 ms. The adjustment turns
  // that into -2 s and 500 ms.
  if (millis < 0) {  // before 1970: keep the field in 0-999
    millis += 1000;
    secs -= seconds(1);
  }
  time_t t = static_cast<time_t>(secs.count());
  struct tm parts {};
  LocalTime result;
  // When localtime_r fails, every field stays 0.
  if (!localtime_r(&t, &parts)) return result;
  // tm_year counts from 1900 and tm_mon from 0.
  result.year = parts.tm_year + 1900;
  result.month = parts.tm_mon + 1;
  result.day = parts.tm_mday;
  result.hour = parts.tm_hour;
  result.minute = parts.tm_min;
  result.second = parts.tm_sec;
  result.millisecond = static_cast<int>(millis);
  return result;
}

}  // namespace base
