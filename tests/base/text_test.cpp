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

TEST(ToLowerTest, OnlyASCIILettersChange) {
  EXPECT_EQ(ToLower("GitHub.COM:443"), "github.com:443");
  EXPECT_EQ(ToLower("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // UTF-8 bytes stay
}

TEST(SplitFieldsTest, RunsBetweenAnyWhiteSpace) {
  using Fields = std::vector<std::string_view>;
  EXPECT_EQ(SplitFields("abc  ./a.txt\r"), (Fields{"abc", "./a.txt"}));
  EXPECT_EQ(SplitFields("\t x\vy\f"), (Fields{"x", "y"}));
  EXPECT_EQ(SplitFields("single"), (Fields{"single"}));
  EXPECT_EQ(SplitFields(" \t\n"), Fields{});
}

}  // namespace
}  // namespace kavrolab::base
