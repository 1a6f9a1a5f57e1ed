// The manifest format: fields, the "./" prefix, later lines, case.
#include "libraries/manifest.hpp"

#include <gtest/gtest.h>

namespace kavrolab::libraries {
namespace {

// Three 64-character hex digests; kAUpper is kA in upper case, and kB is a second value.
constexpr char kA[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
constexpr char kAUpper[] = "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";
constexpr char kB[] = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";

// One manifest text and the path-to-digest map it must yield; `name` becomes the test's name
// suffix.
struct ManifestCase {
  const char* name;
  std::string text;
  Manifest want;
};

class ManifestFormat : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestFormat, Parses) {
  EXPECT_EQ(parseManifest(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ManifestFormat,
    ::testing::Values(
        ManifestCase{"prefix_removed", std::string(kA) + "  ./src/a.h\n", {{"src/a.h", kA}}},
        ManifestCase{"no_prefix", std::string(kA) + " src/a.h", {{"src/a.h", kA}}},
        ManifestCase{"only_one_prefix", std::string(kA) + " ././a", {{"./a", kA}}},
        ManifestCase{"digest_lower_cased", std::string(kAUpper) + " a", {{"a", kA}}},
        ManifestCase{"tabs_and_crlf",
                     std::string(kA) + "\t./a\r\n" + kB + " \t ./b\r\n",
                     {{"a", kA}, {"b", kB}}},
        ManifestCase{"other_field_counts_ignored",
                     std::string(kA) + "\n" + kA + " ./a extra\n\n   \n" + kB + " ./b\n",
                     {{"b", kB}}},
        ManifestCase{"later_line_wins", std::string(kA) + " ./a\n" + kB + " a\n", {{"a", kB}}},
        ManifestCase{"hidden_files_kept",
                     std::string(kA) + " ./.gitignore\n" + kB + " ./.github/workflows/ci.yml",
                     {{".gitignore", kA}, {".github/workflows/ci.yml", kB}}},
        ManifestCase{"empty", "", {}}),
    [](const ::testing::TestParamInfo<ManifestCase>& param) { return param.param.name; });

}  // namespace
}  // namespace kavrolab::libraries
