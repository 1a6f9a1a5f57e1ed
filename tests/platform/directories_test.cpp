/*
 * Checks CreateDirectoriesOwnerOnly: it creates each missing folder on the path with owner-only
 * permissions, accepts a folder that already exists, and fails when a file stands at the target or
 * along its path.
 */
#include "platform/directories.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::platform {
namespace {

namespace fs = std::filesystem;

TEST(DirectoriesTest, CreatesMissingParentsOwnerOnly) {
  testing::TempDir tmp;
  std::error_code ec;
  CreateDirectoriesOwnerOnly(tmp / "a/b/c", ec);
  ASSERT_FALSE(ec) << ec.message();
  for (const auto* folder : {"a", "a/b", "a/b/c"}) {
    // Every level, not only the last, must be exactly read, write and execute for the owner.
    EXPECT_EQ(fs::status(tmp / folder).permissions(), fs::perms::owner_all) << folder;
  }
  CreateDirectoriesOwnerOnly(tmp / "a/b/c", ec);
  EXPECT_FALSE(ec) << "an existing folder is not an error";
}

TEST(DirectoriesTest, AFileInTheWayIsAnError) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / "file", "x");
  std::error_code ec;
  CreateDirectoriesOwnerOnly(tmp / "file", ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);
  CreateDirectoriesOwnerOnly(tmp / "file/below", ec);
  EXPECT_TRUE(ec);
}

}  // namespace
}  // namespace kavrolab::platform
