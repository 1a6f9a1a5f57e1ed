// The instance record: exact bytes, round trip, the leftover temporary file,
// and removal only by the agent that wrote it.
#include "instance/runtime_record.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::instance {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

Runtime sample() {
  // Designated initialisers must follow the declaration order of Runtime's members.
  return {.Agent = "kavrolab-agent",
          .Version = "3.1.0",
          .PID = 4242,
          .Port = 8991,
          .StartedAt = "2025-03-01T07:05:09Z",
          .Owner = "tray",
          .Executable = "/opt/kavrolab/kavrolab-agent",
          .CertFingerprint = "sha256/abc=",
          .CAFingerprint = "sha256/def=",
          .HTTPS = true,
          .HTTP = true};
}

// Two-space indent, snake_case keys in the order of sample()'s fields, and no line break after the
// closing brace.
constexpr const char* kSampleBytes =
    "{\n"
    "  \"agent\": \"kavrolab-agent\",\n"
    "  \"version\": \"3.1.0\",\n"
    "  \"pid\": 4242,\n"
    "  \"port\": 8991,\n"
    "  \"started_at\": \"2025-03-01T07:05:09Z\",\n"
    "  \"owner\": \"tray\",\n"
    "  \"executable\": \"/opt/kavrolab/kavrolab-agent\",\n"
    "  \"cert_fingerprint\": \"sha256/abc=\",\n"
    "  \"ca_fingerprint\": \"sha256/def=\",\n"
    "  \"https\": true,\n"
    "  \"http\": true\n"
    "}";

TEST(RuntimeRecordTest, WritesExactBytesAndReadsBack) {
  const TempDir dir;
  const fs::path path = dir / "runtime.json";
  // A stale temporary file at the name Write uses; it must be gone afterwards, not left or
  // appended to.
  WriteFile(dir / "runtime.json.tmp", "left over from a crash");
  ASSERT_TRUE(Write(path, sample()).ok());
  EXPECT_EQ(ReadFile(path), kSampleBytes);
  EXPECT_FALSE(fs::exists(dir / "runtime.json.tmp"));
  // The finished record is readable by everyone and writable only by its owner (0644).
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read);
  // Reading the bytes back yields a Runtime equal to the one written.
  EXPECT_EQ(Read(path), sample());
}

TEST(RuntimeRecordTest, WriteReportsErrors) {
  const TempDir dir;
  // Write does not create a missing parent folder; it reports the failure.
  EXPECT_FALSE(Write(dir / "missing" / "runtime.json", sample()).ok());
}

TEST(RuntimeRecordTest, RemoveOnlyWithMatchingPid) {
  struct Case {
    const char* name;
    std::string content;
    std::int64_t pid;
    bool removed;
  };
  // Remove deletes the file only when it parses as JSON with a numeric pid equal to the given one;
  // no other field is needed, and a different pid, broken JSON or a string pid leaves it alone.
  const Case cases[] = {
      {"own record", kSampleBytes, 4242, true},
      {"rewritten by another agent", kSampleBytes, 1111, false},
      {"not JSON", "{\"pid\": 4242", 4242, false},
      {"pid of the wrong type", R"({"pid": "4242"})", 4242, false},
      {"pid only", R"({"pid": 4242})", 4242, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const fs::path path = dir / "runtime.json";
    WriteFile(path, c.content);
    Remove(path, c.pid);
    EXPECT_EQ(fs::exists(path), !c.removed);
    if (!c.removed) {
      // A kept file is also left byte for byte as it was.
      EXPECT_EQ(ReadFile(path), c.content);
    }
  }
  const TempDir empty;
  Remove(empty / "runtime.json", 4242);  // nothing there: nothing happens
  EXPECT_FALSE(fs::exists(empty / "runtime.json"));
}

}  // namespace
}  // namespace kavrolab::instance
