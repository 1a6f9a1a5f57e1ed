/*
 * These tests pin down the JSON writer's output. Serialize is compact and keeps insertion order,
 * SerializeIndented uses two spaces, and AppendQuoted always yields valid JSON strings. Whole
 * doubles are written as plain integers.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace kavrolab::base::json {
namespace {

TEST(JsonTest, CompactKeepsMemberOrderAndHtmlCharacters) {
  bj::object o;
  o["z"] = "<b>&</b>";
  o["a"] = nullptr;
  o["n"] = 42;
  o["list"] = bj::array{true, 1.5, -7};
  // HTML characters such as "<" and "&" are written unescaped.
  EXPECT_EQ(Serialize(o), R"({"z":"<b>&</b>","a":null,"n":42,"list":[true,1.5,-7]})");
}

TEST(JsonTest, IndentedUsesTwoSpacesAndCompactEmpties) {
  bj::object o;
  o["agent"] = "kavrolab-agent";
  o["empty"] = bj::object();
  o["none"] = bj::array();
  o["ports"] = bj::array{8991};
  // Empty objects and arrays stay as {} and [] on one line, while a non-empty array gets one
  // element per line.
  EXPECT_EQ(SerializeIndented(o),
            "{\n  \"agent\": \"kavrolab-agent\",\n  \"empty\": {},\n  \"none\": [],\n"
            "  \"ports\": [\n    8991\n  ]\n}");
}

TEST(JsonTest, StringsAreAlwaysValidJson) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f\x01", R"("\n\r\t\u0008\u000c\u0001")"},
      {"invalid \xff\xfe", R"("invalid \ufffd\ufffd")"},
      {"truncated \xe2\x9c", R"("truncated \ufffd\ufffd")"},
      {"sep \xe2\x80\xa8", R"("sep \u2028")"},
      {"ok \xf0\x9f\x98\x80", "\"ok \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendQuoted(out, c.in);
    EXPECT_EQ(out, c.want);
    // Every result must parse again with Boost.JSON.
    EXPECT_NO_THROW((void)bj::parse(out)) << out;
  }
}

TEST(JsonTest, WholeNumberDoublesHaveNoExponent) {
  // 3.0 is written as "3", while 0.25 keeps its fraction.
  EXPECT_EQ(Serialize(bj::value(3.0)), "3");
  EXPECT_EQ(Serialize(bj::value(0.25)), "0.25");
}

}  // namespace
}  // namespace kavrolab::base::json
