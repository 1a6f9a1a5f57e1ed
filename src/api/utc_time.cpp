// UTC time stamps with whole seconds.
#include "api/utc_time.hpp"

#include <cstdio>

namespace kavrolab::api {

// Splits the instant into a calendar date and a time of day, then prints them as
// YYYY-MM-DDTHH:MM:SSZ with zero padding.
std::string FormatUTCSeconds(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor rounds toward the past, so 07:20:09.9 becomes 07:20:09, and instants before 1970 round
  // the same way.
  const auto secs = floor<seconds>(when);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss clock{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf,
                "%04d-%02u-%02u"
                "T%02d:%02d:%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

}  // namespace kavrolab::api
