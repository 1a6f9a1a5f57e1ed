// UTC time stamps: milliseconds cut to three digits, whole seconds, the zero
// time as null, and times before 1970.
#include "base/time_format.hpp"

#include <gtest/gtest.h>

namespace kavrolab::base {
namespace {

using namespace std::chrono;

SystemTime at(sys_days day, nanoseconds sinceMidnight) {
  return SystemTime(duration_cast<SystemTime::duration>(day.time_since_epoch() + sinceMidnight));
}

TEST(TimeFormatTest, Formats) {
  struct Case {
    const char* name;
    SystemTime when;
    const char* millis;
    const char* seconds;
  };
  const sys_days may1 = 2024y / May / 1;
  const Case cases[] = {
      {"trailing zero kept", at(may1, 9h + 3min + 7s + 250ms), "2024-05-01T09:03:07.250Z",
       "2024-05-01T09:03:07Z"},
      {"7 ms", at(may1, 7ms), "2024-05-01T00:00:00.007Z", "2024-05-01T00:00:00Z"},
      {"further digits cut", at(may1, 59s + 999999us), "2024-05-01T00:00:59.999Z",
       "2024-05-01T00:00:59Z"},
      {"from +07:00 to UTC", at(may1, 16h + 3min + 7s + 250ms - 7h), "2024-05-01T09:03:07.250Z",
       "2024-05-01T09:03:07Z"},
      {"before 1970", at(1970y / January / 1, -1ms), "1969-12-31T23:59:59.999Z",
       "1969-12-31T23:59:59Z"},
      {"leap day", at(2024y / February / 29, 23h + 59min + 59s), "2024-02-29T23:59:59.000Z",
       "2024-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatUTCMillis(c.when), c.millis);
    EXPECT_EQ(FormatUTCSeconds(c.when), c.seconds);
    EXPECT_EQ(isoOrEmpty(c.when), boost::json::value(c.millis));
  }
}

TEST(TimeFormatTest, ZeroTimeIsNull) {
  EXPECT_TRUE(isoOrEmpty(kZeroTime).is_null());
}

}  // namespace
}  // namespace kavrolab::base
