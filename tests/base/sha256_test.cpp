// SHA-256 against published vectors, in memory and read from a file in
// blocks, and the errors of a file that cannot be hashed.
#include "base/sha256.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::base {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

TEST(Sha256Test, KnownVectorsInMemoryAndFromAFile) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"hello", "hello", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Several of the file reader's blocks, the last one partly filled.
      {"million_a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  const TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sha256Hex(c.input), c.want);
    EXPECT_EQ(HexLower(Sha256(c.input)), c.want);
    WriteFile(tmp / c.name, c.input);
    const auto fromFile = FileSha256Hex(tmp / c.name);
    ASSERT_TRUE(fromFile.ok()) << fromFile.error().Text();
    EXPECT_EQ(*fromFile, c.want);
  }
}

TEST(Sha256Test, FileThatCannotBeReadIsAnError) {
  const TempDir tmp;
  const fs::path missing = tmp / "missing";
  const auto gone = FileSha256Hex(missing);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "open " + missing.string() + ": No such file or directory");

  // A folder opens as a stream; it must fail on reading, not hash as empty.
  const auto folder = FileSha256Hex(tmp.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().Text(), "read " + tmp.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace kavrolab::base
