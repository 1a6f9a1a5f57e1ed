/*
 * These tests check DetectIndonesian, which takes a lookup for environment variables and an
 * optional desktop language value. The locale variables decide first, with LC_ALL and LC_MESSAGES
 * outranking LANG. The desktop value is used only when no variable is set.
 */
#include "app/language.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kavrolab::app {
namespace {

TEST(LanguageTest, FirstSetVariableDecidesThenTheDesktop) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<unsigned> ui;
    bool indonesian;
  };
  // The cases show that the match ignores case ("ID") and accepts "in". A "C" locale counts as not
  // Indonesian. With nothing set, a desktop value of 0 still answers true, and a missing desktop
  // value answers false.
  const Case cases[] = {
      {"LANG Indonesian on an English desktop", {{"LANG", "id_ID.UTF-8"}}, 0x09, true},
      {"LC_ALL beats LANG", {{"LC_ALL", "en_US"}, {"LANG", "id_ID"}}, 0x21, false},
      {"LC_MESSAGES beats LANG", {{"LC_MESSAGES", "ID"}, {"LANG", "en"}}, std::nullopt, true},
      {"old code in", {{"LANGUAGE", "in"}}, std::nullopt, true},
      {"C locale", {{"LANG", "C.UTF-8"}}, 0x21, false},
      {"nothing set, Indonesian desktop", {}, 0x0421, true},
      {"nothing set, desktop cannot tell", {}, 0, true},
      {"nothing set, English desktop", {}, 0x0409, false},
      {"nothing set, no desktop setting", {}, std::nullopt, false},
      {"empty values are skipped", {{"LC_ALL", ""}, {"LANG", "id"}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // An unset name and an empty value both come back as an empty string, which the detector
    // skips.
    const auto env = [&](std::string_view name) {
      const auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(DetectIndonesian(env, c.ui), c.indonesian) << c.name;
  }
}

}  // namespace
}  // namespace kavrolab::app
