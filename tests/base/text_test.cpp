#include "base/text.hpp"

#include <gtest/gtest.h>

namespace kavrolab::base {
namespace {

TEST(HomeMaskTest, ReplacesEveryOccurrence) {
  const HomeMask mask("/home/sari");
  EXPECT_EQ(mask.Apply("/home/sari/a.ino:3: error, see /home/sari/b"), "~/a.ino:3: error, see ~/b");
  EXPECT_EQ(mask.Apply("nothing here"), "nothing here");
  EXPECT_EQ(HomeMask().Apply("/home/sari/x"), "/home/sari/x");
}

TEST(TrimSpaceTest, TrimsBothEnds) {
  EXPECT_EQ(TrimSpace("  a b \r\n"), "a b");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace kavrolab::base
