// Installed platforms on disk: the folder of an identifier and the versions
// found there.
#include "toolchain/platforms.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::toolchain {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only the first colon splits vendor from arch, so "v:a:b:opt=1" keeps "a:b:opt=1" as the folder.
// An empty path means refused: a missing side, "." or "..", slashes, backslashes or a NUL byte.
TEST(PlatformDir, Table) {
  const base::Layout layout = base::ComputeLayout("/d");
  const std::pair<std::string_view, fs::path> cases[] = {
      {"esp32:esp32", layout.Data / "packages/esp32/hardware/esp32"},
      {"arduino:avr", layout.Data / "packages/arduino/hardware/avr"},
      {"v:a:b:opt=1", layout.Data / "packages/v/hardware/a:b:opt=1"},
      {"esp32", {}},
      {"", {}},
      {":esp32", {}},
      {"esp32:", {}},
      {"..:esp32", {}},
      {"esp32:..", {}},
      {".:esp32", {}},
      {"../../x:y", {}},
      {"x:y/../../z", {}},
      {"x:y\\z", {}},
      {std::string_view("x:y\0z", 5), {}},
  };
  for (const auto& [id, want] : cases) {
    EXPECT_EQ(PlatformDir(layout, id), want) << id;
  }
}

struct VersionsTest : ::testing::Test {
  VersionsTest() : layout(base::ComputeLayout(dir.path())) {}
  // Builds the same folder that `PlatformDir` gives for a valid identifier.
  fs::path platform(const std::string& vendor, const std::string& arch) {
    return layout.Data / "packages" / vendor / "hardware" / arch;
  }
  testing::TempDir dir;
  base::Layout layout;
};

// Only real subfolders holding a "boards.txt" entry count, and that entry may itself be a folder.
// "3.1.0" has none, so it is dropped.
TEST_F(VersionsTest, FoldersHoldingBoardsTxtInNameOrder) {
  const fs::path esp32 = platform("esp32", "esp32");
  for (const auto* version : {"3.1.0", "3.0.7", "3.10.0", "2.0.17"}) {
    fs::create_directories(esp32 / version);
  }
  testing::WriteFile(esp32 / "3.0.7" / "boards.txt", "");
  testing::WriteFile(esp32 / "3.10.0" / "boards.txt", "");
  fs::create_directories(esp32 / "2.0.17" / "boards.txt");         // a folder of that name counts
  testing::WriteFile(esp32 / "boards.txt", "");                    // a file is no version
  fs::create_directory_symlink(esp32 / "3.0.7", esp32 / "9.9.9");  // nor is a link

  // The result is sorted: "3.0.7" comes before "3.10.0".
  EXPECT_THAT(InstalledVersionsOnDisk(layout, "esp32:esp32"),
              ElementsAre("2.0.17", "3.0.7", "3.10.0"));
  // An identifier `PlatformDir` refuses, or a platform with no folder, gives an empty list.
  EXPECT_THAT(InstalledVersionsOnDisk(layout, "esp32"), IsEmpty());
  EXPECT_THAT(InstalledVersionsOnDisk(layout, "esp8266:esp8266"), IsEmpty());
}

// Both folders hold a valid-looking version, yet the traversing identifiers are refused before any
// directory is read.
TEST_F(VersionsTest, IdentifierCannotReachOutside) {
  // Version folders outside the packages tree, where unchecked identifiers
  // would lead, stay invisible.
  for (const auto* folder : {"elsewhere/1.0.0", "hardware/elsewhere/1.0.0"}) {
    fs::create_directories(dir.path() / folder);
    testing::WriteFile(dir.path() / folder / "boards.txt", "");
  }
  fs::create_directories(platform("v", "a"));
  EXPECT_THAT(InstalledVersionsOnDisk(layout, "v:a/../../../../../../elsewhere"), IsEmpty());
  EXPECT_THAT(InstalledVersionsOnDisk(layout, "../../..:elsewhere"), IsEmpty());
}

}  // namespace
}  // namespace kavrolab::toolchain
