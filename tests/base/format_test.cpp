/*
 * These tests pin down Format, a printf-style formatter with the verbs %s, %d, %v, %w, %q and %%,
 * and Quote. A wrong argument count or type is written into the output as a marker rather than
 * thrown.
 */
#include "base/format.hpp"

#include <gtest/gtest.h>

namespace kavrolab::base {
namespace {

TEST(FormatTest, VerbsPrintTheirArguments) {
  EXPECT_EQ(Format("%s %d %v", "port", 8991, true), "port 8991 true");
  EXPECT_EQ(Format("%v", Error("disk penuh")), "disk penuh");
  EXPECT_EQ(Format("%w: %v", Error("port sudah dipakai"), Error("bind")),
            "port sudah dipakai: bind");
  // "%%" prints a single percent sign and uses no argument.
  EXPECT_EQ(Format("100%% %d", -3), "100% -3");
  // The largest uint64 prints in full and is not read as a signed value.
  EXPECT_EQ(Format("%v", std::uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(Format("%v", 1.5), "1.5");
}

TEST(FormatTest, MismatchesAreMarkedNotThrown) {
  // Each marker names the verb along with the problem. That problem can be the argument's type and
  // value, a missing argument, an extra argument, or a trailing "%" with no verb.
  EXPECT_EQ(Format("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(Format("%s %s", "a"), "a %!s(MISSING)");
  EXPECT_EQ(Format("%s", "a", 5), "a%!(EXTRA int=5)");
  EXPECT_EQ(Format("tail %"), "tail %!(NOVERB)");
}

TEST(QuoteTest, EscapesLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {"bad\xff", R"("bad\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong "/"
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc2\x85", R"("\u0085")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
    // The %q verb must give exactly what Quote gives.
    EXPECT_EQ(Format("%q", c.in), c.want);
  }
}

}  // namespace
}  // namespace kavrolab::base
