/*
 * This test checks that HexLower turns each byte into two lowercase digits with the high nibble
 * first, so an empty input gives "".
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kavrolab::base {
namespace {

TEST(HexLowerTest, TwoLowerCaseDigitsPerByteHighNibbleFirst) {
  const struct {
    std::vector<unsigned char> bytes;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{0x00, 0x0f, 0xff}, "000fff"},
      {{0x10, 0xa5, 0x5a, 0x01}, "10a55a01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexLower(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace kavrolab::base
