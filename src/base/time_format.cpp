// UTC time stamps built from the civil calendar of <chrono>, so no OS time
// zone call is involved and any time_point (also before 1970) formats.
#include "base/time_format.hpp"

#include <cstdio>

namespace kavrolab::base {
namespace {

// "YYYY-MM-DDTHH:MM:SS" of the whole second that holds `when`.
std::string formatSeconds(std::chrono::sys_seconds secs) {
  using namespace std::chrono;
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss clock{secs - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

}  // namespace

std::string FormatUTCSeconds(SystemTime when) {
  return formatSeconds(std::chrono::floor<std::chrono::seconds>(when)) + "Z";
}

std::string FormatUTCMillis(SystemTime when) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(when);
  const auto millis = duration_cast<milliseconds>(floor<milliseconds>(when) - secs).count();
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(millis));
  return formatSeconds(secs) + frac;
}

boost::json::value isoOrEmpty(SystemTime when) {
  if (when == kZeroTime) {
    return nullptr;
  }
  return boost::json::string(FormatUTCMillis(when));
}

}  // namespace kavrolab::base
