// The whole-file reader: content byte for byte, files that report no size,
// and the paths it refuses.
#include "base/file_read.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace kavrolab::base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(ReadWholeFileTest, ReadsEveryByte) {
  const TempDir tmp;
  static constexpr char kMixed[] = "nul\0in the middle\r\n\xff\x00";
  std::string binary(kMixed, sizeof kMixed - 1);
  binary += std::string(100'000, '\0');  // a long run of NUL bytes
  binary += "tail";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {{"empty", ""}, {"text", "one line\n"}, {"binary", binary}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(tmp / c.name, c.content);
    const auto read = ReadWholeFile(tmp / c.name);
    ASSERT_TRUE(read.ok()) << read.error().Text();
    EXPECT_EQ(*read, c.content);
  }
}

TEST(ReadWholeFileTest, FollowsALinkToAFile) {
  const TempDir tmp;
  WriteFile(tmp / "target", "through the link");
  fs::create_symlink(tmp / "target", tmp / "link");
  const auto read = ReadWholeFile(tmp / "link");
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(*read, "through the link");
}

// Files under /proc are regular files of size 0 whose content appears when
// they are read: the reader must not trust the size alone.
TEST(ReadWholeFileTest, ReadsPastAReportedSizeOfZero) {
  const fs::path status = "/proc/self/status";
  if (!fs::exists(status) || fs::file_size(status) != 0) {
    GTEST_SKIP() << status << " is not a size-less file here";
  }
  const auto read = ReadWholeFile(status);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_TRUE(read->starts_with("Name:")) << *read;
}

TEST(ReadWholeFileTest, RefusesWhatIsNotAReadableFile) {
  const TempDir tmp;
  fs::create_directory(tmp / "folder");
  const struct {
    const char* name;
    fs::path path;
    std::string want;
  } cases[] = {
      {"missing", tmp / "missing",
       "open " + (tmp / "missing").string() + ": No such file or directory"},
      {"under_a_missing_folder", tmp / "none" / "file",
       "open " + (tmp / "none" / "file").string() + ": No such file or directory"},
      // Sizing a string for a folder once threw std::bad_alloc.
      {"folder", tmp / "folder", "read " + (tmp / "folder").string() + ": not a regular file"},
      {"device", "/dev/null", "read /dev/null: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = ReadWholeFile(c.path);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Text(), c.want);
  }
}

TEST(ReadWholeFileTest, FileWithoutReadPermissionIsAnOpenError) {
  const TempDir tmp;
  const fs::path path = tmp / "secret";
  WriteFile(path, "x");
  fs::permissions(path, fs::perms::none);
  if (std::ifstream(path)) {
    GTEST_SKIP() << "permissions do not stop this user";
  }
  const auto read = ReadWholeFile(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().Text(), "open " + path.string() + ": Permission denied");
}

}  // namespace
}  // namespace kavrolab::base
