// Atomic whole-file writes: content and permissions, a leftover temporary
// file, and a failed write that leaves the old file alone.
#include "base/atomic_file.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::base {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(AtomicFileTest, WritesContentWithPermissions) {
  const TempDir dir;
  const fs::path path = dir / "a.json";
  const struct {
    fs::perms perms;
  } cases[] = {{fs::perms::owner_read | fs::perms::owner_write},
               {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read}};
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(path, "{}", c.perms).ok());
    EXPECT_EQ(ReadFile(path), "{}");
    EXPECT_EQ(fs::status(path).permissions(), c.perms);
    EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
  }
}

TEST(AtomicFileTest, ReplacesLeftoverTemporaryFile) {
  const TempDir dir;
  WriteFile(dir / "a.json.tmp", "half written and much longer than the new content");
  fs::permissions(dir / "a.json.tmp", fs::perms::owner_read);
  ASSERT_TRUE(WriteFileAtomic(dir / "a.json", "new", fs::perms::owner_all).ok());
  EXPECT_EQ(ReadFile(dir / "a.json"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.json.tmp"));
}

TEST(AtomicFileTest, FailedWriteKeepsOldFile) {
  const TempDir dir;
  WriteFile(dir / "a.json", "old");
  // A folder in the temporary file's place cannot be opened for writing.
  fs::create_directories(dir / "a.json.tmp" / "blocker");
  const Status written = WriteFileAtomic(dir / "a.json", "new", fs::perms::owner_all);
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().Text().find("a.json.tmp"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "a.json"), "old");

  EXPECT_FALSE(WriteFileAtomic(dir / "missing" / "a.json", "x", fs::perms::owner_all).ok());
}

}  // namespace
}  // namespace kavrolab::base
