/*
 * Breaks a system_clock time into local calendar fields, milliseconds and the UTC offset, giving
 * localtime_r a whole-second time that is floored, not truncated, so the milliseconds always stay
 * between 0 and 999.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace kavrolab::platform {

LocalTime ToLocalTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto ms = time_point_cast<milliseconds>(when);
  auto seconds = time_point_cast<std::chrono::seconds>(ms);
  // The cast truncates toward zero, so -0.750 s becomes 0 s, which is later than the time itself;
  // stepping back to -1 s leaves millisecond 250 instead of -750.
  if (seconds > ms) {
    seconds -= std::chrono::seconds(1);  // floor for times before 1970
  }
  const time_t t = system_clock::to_time_t(seconds);
  struct tm parts {};
  localtime_r(&t, &parts);
  LocalTime out;
  out.year = parts.tm_year + 1900;
  out.month = parts.tm_mon + 1;
  out.day = parts.tm_mday;
  out.hour = parts.tm_hour;
  out.minute = parts.tm_min;
  out.second = parts.tm_sec;
  out.millisecond = static_cast<int>((ms - seconds).count());
  out.utcOffsetSeconds = static_cast<int>(parts.tm_gmtoff);
  return out;
}

}  // namespace kavrolab::platform
