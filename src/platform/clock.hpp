// Local time with the zone offset in effect at that moment.
#pragma once

#include <chrono>

namespace kavrolab::platform {

struct LocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int utcOffsetSeconds = 0;  // east of UTC is positive
};

LocalTime ToLocalTime(std::chrono::system_clock::time_point when);

}  // namespace kavrolab::platform
