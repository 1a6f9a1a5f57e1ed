// The toolchain manifest: exact bytes, round trip, broken files, and the
// on-disk readiness check.
#include "toolchain/manifest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kavrolab::toolchain {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Resolves a layout rooted in a fresh temporary folder for each test. A failed resolve is only
// recorded, and the test goes on with the default layout.
struct ManifestTest : ::testing::Test {
  ManifestTest() {
    auto resolved = base::Resolve(dir.path());
    EXPECT_TRUE(resolved.ok());
    layout = *resolved;
  }
  TempDir dir;
  base::Layout layout;
};

// A manifest with every field set, used to compare a full round trip.
ToolchainManifest full() {
  return {.ArduinoCLIVersion = "1.5.1",
          .ESP32CoreVersion = "3.0.7",
          .SmokeTestOK = true,
          .SmokeTestedAt = "2025-03-01T07:05:09Z",
          .InstalledAt = "2025-03-01T07:05:10Z",
          .AgentVersion = "3.1.0"};
}

TEST_F(ManifestTest, WritesExactBytesOwnerOnlyAndReadsBack) {
  ASSERT_TRUE(writeManifest(layout, full()).ok());
  // The text has two-space indentation, keys in a fixed order and no trailing newline.
  EXPECT_EQ(ReadFile(layout.ToolchainFile()),
            "{\n"
            "  \"arduino_cli_version\": \"1.5.1\",\n"
            "  \"esp32_core_version\": \"3.0.7\",\n"
            "  \"smoke_test_ok\": true,\n"
            "  \"smoke_tested_at\": \"2025-03-01T07:05:09Z\",\n"
            "  \"installed_at\": \"2025-03-01T07:05:10Z\",\n"
            "  \"agent_version\": \"3.1.0\"\n"
            "}");
  // Only the owner may read and write the file.
  EXPECT_EQ(fs::status(layout.ToolchainFile()).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(readManifest(layout), full());
  // No temporary file is left beside the manifest after a successful write.
  EXPECT_FALSE(fs::exists(layout.Root / "toolchain.json.tmp"));
}

TEST_F(ManifestTest, EmptyOptionalFieldsAreLeftOut) {
  // Empty optional strings are left out, but the core version and the smoke-test flag are written
  // even when "" and false.
  ASSERT_TRUE(writeManifest(layout, {.ArduinoCLIVersion = "1.5.1"}).ok());
  EXPECT_EQ(ReadFile(layout.ToolchainFile()),
            "{\n"
            "  \"arduino_cli_version\": \"1.5.1\",\n"
            "  \"esp32_core_version\": \"\",\n"
            "  \"smoke_test_ok\": false\n"
            "}");
}

// Reading never fails. Text that does not parse, or is not an object, gives a default manifest. A
// member of the wrong type is dropped on its own, unknown members are ignored, and a missing file
// also reads as default.
TEST_F(ManifestTest, BrokenFilesReadAsEmptyOrPartly) {
  struct Case {
    const char* name;
    const char* content;
    ToolchainManifest want;
  };
  const Case cases[] = {
      {"invalid JSON", "{\"arduino_cli_version\": \"1.5.1\"", {}},
      {"not an object", "[\"1.5.1\"]", {}},
      {"null", "null", {}},
      {"wrong type leaves only that field",
       R"({"arduino_cli_version": 151, "esp32_core_version": "3.0.7", "smoke_test_ok": "yes"})",
       {.ESP32CoreVersion = "3.0.7"}},
      {"unknown members ignored", R"({"x": 1, "smoke_test_ok": true})", {.SmokeTestOK = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(layout.ToolchainFile(), c.content);
    EXPECT_EQ(readManifest(layout), c.want);
  }
  fs::remove(layout.ToolchainFile());
  EXPECT_EQ(readManifest(layout), ToolchainManifest{});
}

TEST_F(ManifestTest, FailedWriteKeepsOldManifest) {
  ASSERT_TRUE(writeManifest(layout, full()).ok());
  // A non-empty folder at the temporary path makes the write fail before the old manifest is
  // touched.
  fs::create_directories(layout.Root / "toolchain.json.tmp" / "blocker");
  EXPECT_FALSE(writeManifest(layout, {.ArduinoCLIVersion = "9.9.9"}).ok());
  EXPECT_EQ(readManifest(layout), full());
}

// `cliVersionOnDisk` gives a version only when a file exists at the CLI path and the manifest
// holds a non-empty version. Any missing piece gives "".
TEST_F(ManifestTest, CliVersionOnDiskNeedsExecutableAndVersion) {
  struct Case {
    const char* name;
    bool executable;
    const char* manifest;  // nullptr: no file
    const char* want;
  };
  const Case cases[] = {
      {"installed", true, R"({"arduino_cli_version": "1.5.1"})", "1.5.1"},
      {"executable deleted", false, R"({"arduino_cli_version": "1.5.1"})", ""},
      {"invalid manifest", true, "{oops", ""},
      {"no manifest", true, nullptr, ""},
      {"empty version", true, R"({"arduino_cli_version": ""})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are removed first, so each case starts from nothing.
    fs::remove(layout.CLIBinary());
    fs::remove(layout.ToolchainFile());
    if (c.executable) {
      WriteFile(layout.CLIBinary(), "#!/bin/sh\n");
    }
    if (c.manifest != nullptr) {
      WriteFile(layout.ToolchainFile(), c.manifest);
    }
    EXPECT_EQ(cliVersionOnDisk(layout), c.want);
  }
}

}  // namespace
}  // namespace kavrolab::toolchain
