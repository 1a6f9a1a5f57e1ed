// The official version rule: which pinned versions the carried one serves.
#include "libraries/version_rule.hpp"

#include <gtest/gtest.h>

namespace kavrolab::libraries {
namespace {

// Each row pairs a pinned version with the carried one. The table expects a blank pin, or one with
// spaces around it, to be served. A pin with fewer parts compares as if the missing parts were
// zero. The major part must match and the carried version must not be lower. A suffix, a fourth
// part, a leading letter or an empty part fails, unless the two texts are identical.
TEST(OfficialSatisfies, Table) {
  struct Case {
    const char* wanted;
    const char* carried;
    bool satisfied;
    bool newer;
  } cases[] = {
      {"", "1.4.0", true, false},
      {"  ", "1.4.0", true, false},
      {" 1.4.0 ", "1.4.0", true, false},
      {"1.4", "1.4.0", true, false},
      {"1", "1.0.0", true, false},
      {"1.3.9", "1.4.0", true, true},
      {"1.4.0", "1.4.2", true, true},
      {"1", "1.4.0", true, true},
      {"1.4.1", "1.4.0", false, false},
      {"1.5", "1.4.0", false, false},
      {"2.0.0", "1.4.0", false, false},
      {"0.9", "1.4.0", false, false},
      {"1.4.0-beta", "1.4.0", false, false},
      {"1.4.0.0", "1.4.0", false, false},
      {"v1.4.0", "1.4.0", false, false},
      {"1..0", "1.4.0", false, false},
      {"1.4.0", "", false, false},
      {"1.4.0-rc1", "1.4.0-rc1", true, false},  // identical text needs no parsing
  };
  for (const auto& c : cases) {
    // CarriedNewer is expected only for a served pin that is strictly below the carried version:
    // "1" against "1.4.0" is newer, while "1" against "1.0.0" is served but not newer.
    const auto verdict = officialSatisfies(c.wanted, c.carried);
    EXPECT_EQ(verdict.Satisfied, c.satisfied) << c.wanted << " vs " << c.carried;
    EXPECT_EQ(verdict.CarriedNewer, c.newer) << c.wanted << " vs " << c.carried;
  }
}

// parseVersion is expected to accept one to three dot-separated parts of digits and nothing else;
// the rejected list covers an empty part, a fourth part, a sign, trailing space and a number too
// long to hold.
TEST(ParseVersion, OneToThreeDigitParts) {
  const auto full = parseVersion("10.2.33");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->Major, 10);
  EXPECT_EQ(full->Minor, 2);
  EXPECT_EQ(full->Patch, 33);
  for (const char* bad : {"", ".", "1.", ".1", "1.2.3.4", "1.+2", "1.2 ", "99999999999"}) {
    EXPECT_FALSE(parseVersion(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kavrolab::libraries
