// The legacy whole-tree checksum: its exact form, what it skips, and that
// it does not depend on where the folder is.
#include <gtest/gtest.h>

#include <filesystem>

#include "libraries/official_library.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::TempDir;
using kavrolab::testing::WriteFile;

// Returns the sum, or an empty string after recording the failure, so the comparison that follows
// still runs.
std::string checksumOf(const fs::path& dir) {
  auto sum = LegacyChecksum(dir);
  EXPECT_TRUE(sum.ok()) << sum.error().Text();
  return sum.ok() ? *sum : std::string();
}

TEST(LegacyChecksum, HashesSortedPathDigestLines) {
  TempDir dir;
  WriteFile(dir / "a.txt", "y");
  // Paths sort by byte value, so "B.txt" (0x42) comes before "a.txt" (0x61); the empty file still
  // adds a line, while the empty folder adds none.
  WriteFile(dir / "B.txt", "x");
  fs::create_directories(dir / "sub");
  WriteFile(dir / "sub/c.txt", "");
  fs::create_directories(dir / "empty");
  // sha256 of "B.txt:<x>\na.txt:<y>\nsub/c.txt:<empty>" (byte order, no
  // trailing line break).
  EXPECT_EQ(checksumOf(dir.path()),
            "1566272fcd809e86fe75d8e5673d86d4ff234ec8cd379095af1593dbfd071ebb");
}

// Installs the official library into a fresh folder and stores its checksum, 64 hex characters, as
// the baseline.
class LegacyChecksumTree : public ::testing::Test {
 protected:
  void SetUp() override {
    OfficialLibrary library;
    ASSERT_TRUE(library.Install(libraries_.path()).Status.ok());
    base_ = checksumOf(dir());
    ASSERT_EQ(base_.size(), 64U);
  }
  // Where Install placed the library inside libraries_.
  fs::path dir() const { return OfficialLibrary::InstalledPath(libraries_.path()); }

  TempDir libraries_;
  std::string base_;
};

TEST_F(LegacyChecksumTree, SkippedEntriesDoNotCount) {
  // Each entry here falls in a skipped group: names starting with a dot at any depth, folders
  // named CVS, _svn or _darcs, and symbolic links.
  WriteFile(dir() / ".gitignore", "changed\n");
  fs::create_directories(dir() / ".github/workflows");
  WriteFile(dir() / ".github/workflows/ci.yml", "on: push\n");
  fs::create_directories(dir() / "src/CVS");
  WriteFile(dir() / "src/CVS/Entries", "x");
  fs::create_directories(dir() / "_svn");
  WriteFile(dir() / "_svn/entries", "x");
  fs::create_directories(dir() / "_darcs");
  WriteFile(dir() / "src/.hidden.h", "x");
  fs::create_symlink(dir() / "README.md", dir() / "link.md");
  EXPECT_EQ(checksumOf(dir()), base_);
}

TEST_F(LegacyChecksumTree, OtherFilesCount) {
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"new file", [](const fs::path& d) { WriteFile(d / "notes.txt", "x"); }},
      {"edited file", [](const fs::path& d) { WriteFile(d / "src/KavroLab.h", "// mine\n"); }},
      {"file named CVS", [](const fs::path& d) { WriteFile(d / "CVS", "x"); }},
      {"folder cvs in lower case",
       [](const fs::path& d) {
         fs::create_directories(d / "cvs");
         WriteFile(d / "cvs/x", "x");
       }},
  };
  for (const auto& change : changes) {
    TempDir copy;
    // Every change gets its own fresh copy, so changes never pile up and the fixture's tree stays
    // as it was.
    fs::copy(dir(), copy / "KavroLab", fs::copy_options::recursive);
    change.apply(copy / "KavroLab");
    EXPECT_NE(checksumOf(copy / "KavroLab"), base_) << change.name;
  }
}

TEST_F(LegacyChecksumTree, MovingTheFolderKeepsIt) {
  TempDir other;
  // A hidden folder above the new location does not matter: only paths below the hashed folder are
  // tested for skipping.
  fs::create_directories(other / "deeper/.hidden");
  const fs::path moved = other / "deeper/.hidden/Renamed";
  fs::rename(dir(), moved);
  EXPECT_EQ(checksumOf(moved), base_);
}

TEST(LegacyChecksum, MissingFolderIsAnError) {
  TempDir dir;
  // A folder that does not exist yields an error, not a sum.
  EXPECT_FALSE(LegacyChecksum(dir / "absent").ok());
}

}  // namespace
}  // namespace kavrolab::libraries
