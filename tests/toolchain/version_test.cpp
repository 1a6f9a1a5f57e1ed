// Version order and integer text.
#include "toolchain/version.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kavrolab::toolchain {
namespace {

TEST(VersionLessTest, Order) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"1.2", "1.10", true},
      {"1.10", "1.2", false},
      {"1.2", "1.2.1", true},
      {"1.2.1", "1.2", false},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.2", "1.2", false},
      {"3.0.0", "3.0.0-rc1", true},  // byte order of "0" and "0-rc1"
      {"3.0.0-rc1", "3.0.0", false},
      {"3.0.0-rc1", "3.0.0-rc2", true},
      {"01.2", "1.3", true},  // numeric equal first piece, then 2 < 3
      {"1.02", "1.2", false},
      {"", "0", false},
      {"", "0.1", true},
      {"2", "10", true},
      {"a", "b", true},
      {"1.a", "1.1", false},  // "a" against "1": bytes, '1' < 'a'
      {"99999999999999999999999", "100000000000000000000000", true},  // no overflow
      {"1..2", "1.0.3", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(versionLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

}  // namespace
}  // namespace kavrolab::toolchain
