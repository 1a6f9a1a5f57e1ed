/*
 * Checks the CLI configuration text and how Manager writes it. configText must produce an exact
 * golden YAML document from a URL list, a layout and an optional proxy, and quoteYAML must keep
 * every value inside apostrophes. The fixture tests build a Layout inside a temporary directory
 * and drive Manager::WriteConfig, which must replace the whole file with owner-only permissions
 * and report open failures. useMirror swaps one list entry per call for its mirror, and a race
 * test checks that writers running during URL switches leave the latest whole file.
 */
#include "toolchain/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::toolchain {
namespace {

using settings::ToolchainSettings;

// A fixed root keeps the golden paths predictable: each directory line is this root followed by
// "/arduino/...".
const base::Layout kLayout = base::ComputeLayout("/home/u/.local/share/KavroLabAgent");

// The second URL, a'b, shows up as 'a''b' because the apostrophe is doubled. No proxy line appears
// because the test passes std::nullopt.
constexpr std::string_view kGolden =
    "# Ditulis otomatis oleh Kavro Lab Local Agent. Perubahan manual akan ditimpa.\n"
    "board_manager:\n"
    "  additional_urls:\n"
    "    - 'https://espressif.github.io/arduino-esp32/package_esp32_index.json'\n"
    "    - 'a''b'\n"
    "directories:\n"
    "  data: '/home/u/.local/share/KavroLabAgent/arduino/data'\n"
    "  downloads: '/home/u/.local/share/KavroLabAgent/arduino/downloads'\n"
    "  user: '/home/u/.local/share/KavroLabAgent/arduino/user'\n"
    "build_cache:\n"
    "  path: '/home/u/.local/share/KavroLabAgent/arduino/build-cache'\n"
    "  ttl: 720h\n"
    "  compilations_before_purge: 20\n"
    "library:\n"
    "  enable_unsafe_install: false\n"
    "locale: en\n"
    "logging:\n"
    "  level: warn\n"
    "network:\n"
    "  connection_timeout: 120s\n"
    "output:\n"
    "  no_color: true\n"
    "updater:\n"
    "  enable_notification: false\n";

TEST(ConfigTextTest, IsTheExactFileWithQuotedValues) {
  EXPECT_EQ(
      configText({"https://espressif.github.io/arduino-esp32/package_esp32_index.json", "a'b"},
                 kLayout, std::nullopt),
      kGolden);
}

// With an empty list, "additional_urls:" is followed directly by the next section. A proxy adds
// one quoted line at the end of the network section, right after connection_timeout.
TEST(ConfigTextTest, NoURLsLeaveTheListEmptyAndAProxyGetsItsLine) {
  const std::string text = configText({}, kLayout, std::string("http://u:p@proxy:8080"));
  EXPECT_NE(text.find("  additional_urls:\ndirectories:\n"), std::string::npos);
  EXPECT_NE(text.find("  connection_timeout: 120s\n  proxy: 'http://u:p@proxy:8080'\noutput:\n"),
            std::string::npos);
}

TEST(ConfigTextTest, QuotingKeepsEveryValueInsideItsApostrophes) {
  EXPECT_EQ(quoteYAML(""), "''");
  EXPECT_EQ(quoteYAML("'"), "''''");
  // The newline stays between the apostrophes, so injected text cannot start a new YAML list item
  // or key.
  EXPECT_EQ(quoteYAML("x'\n- evil: 1"), "'x''\n- evil: 1'");
  // Single-quoted YAML needs no escaping for backslashes or spaces, so Windows paths pass through
  // unchanged.
  EXPECT_EQ(quoteYAML("C:\\Users\\a b"), "'C:\\Users\\a b'");
}

class ManagerConfigTest : public ::testing::Test {
 protected:
  // layout_ is built from tmp_.path(), so tmp_ must stay declared before layout_. Members
  // initialise in declaration order.
  ManagerConfigTest() : layout_(base::ComputeLayout(tmp_.path())) {
    // WriteConfig opens the file inside this folder. AFailedWriteIsReturned removes the folder
    // again to make that open fail.
    std::filesystem::create_directories(layout_.Arduino);
  }
  kavrolab::testing::TempDir tmp_;
  base::Layout layout_;
};

TEST_F(ManagerConfigTest, WriteConfigReplacesTheFileOwnerOnly) {
  ToolchainSettings settings;
  settings.AdditionalURLs = {"https://one/index.json"};
  ManagerOptions options;
  options.systemProxy = [] { return std::optional<std::string>("http://proxy:3128"); };
  Manager manager(layout_, settings, options);
  // A 100 000-byte file that is longer than the new text proves WriteConfig replaces the file.
  // Overwriting only its start would leave trailing '#' bytes and break the equality check.
  kavrolab::testing::WriteFile(layout_.CLIConfig(), std::string(100'000, '#'));

  ASSERT_TRUE(manager.WriteConfig().ok());

  EXPECT_EQ(kavrolab::testing::ReadFile(layout_.CLIConfig()),
            configText({"https://one/index.json"}, layout_, std::string("http://proxy:3128")));
  // Masking with perms::all compares only permission bits. The expected value is owner read and
  // write only (0600).
  EXPECT_EQ(
      std::filesystem::status(layout_.CLIConfig()).permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ManagerConfigTest, AFailedWriteIsReturned) {
  std::filesystem::remove_all(layout_.Arduino);
  Manager manager(layout_, ToolchainSettings{});
  const base::Status written = manager.WriteConfig();
  ASSERT_FALSE(written.ok());
  // The error text has the form "open <path>: <reason>", using the full CLIConfig path.
  EXPECT_EQ(written.error().Text(),
            "open " + layout_.CLIConfig().string() + ": no such file or directory");
}

TEST_F(ManagerConfigTest, UseMirrorSwitchesTheFirstEntryOnce) {
  ToolchainSettings settings;
  settings.AdditionalURLs = {"https://a", "https://b", "https://a"};
  settings.Mirrors = {{"https://a", "https://mirror-a"}, {"https://c", "https://mirror-c"}};
  Manager manager(layout_, settings);

  // useMirror returns false when the URL has no mirror or the URL is not in the list, and the list
  // then stays unchanged.
  EXPECT_FALSE(manager.useMirror("https://b"));  // no mirror
  EXPECT_FALSE(manager.useMirror("https://c"));  // mirror, but not in the list
  EXPECT_TRUE(manager.useMirror("https://a"));
  EXPECT_EQ(manager.urls(),
            (std::vector<std::string>{"https://mirror-a", "https://b", "https://a"}));
  // Each call replaces only the first entry still equal to the URL. Two equal entries therefore
  // take two calls, and a third call finds nothing left.
  EXPECT_TRUE(manager.useMirror("https://a"));  // the second, equal entry
  EXPECT_FALSE(manager.useMirror("https://a"));
  // The switch changes only the manager's working list; the settings keep the list they were
  // given.
  EXPECT_EQ(manager.settings().AdditionalURLs,
            (std::vector<std::string>{"https://a", "https://b", "https://a"}));
}

// Writers racing with URL switches: the file must end whole and with the
// final URL list, never a stale copy written after a newer one or a mix of
// two writes.
TEST_F(ManagerConfigTest, ConcurrentWritersLeaveTheLatestWholeFile) {
  ToolchainSettings settings;
  // Four hundred entries make each write long enough for racing writers to overlap.
  for (int i = 0; i < 400; ++i) {
    const std::string url = "https://host/" + std::to_string(i) + "/package_index.json";
    const std::string mirror = "https://mirror/" + std::to_string(i) + "/package_index.json";
    settings.AdditionalURLs.push_back(url);
    settings.Mirrors[url] = mirror;  // each URL and its mirror name each other, so the
    settings.Mirrors[mirror] = url;  // list can be switched back and forth
  }
  Manager manager(layout_, settings);
  std::atomic<bool> stop = false;
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      while (!stop) {
        ASSERT_TRUE(manager.WriteConfig().ok());
      }
    });
  }
  // Every entry has a mirror and is in the list, so each useMirror call in a round must succeed.
  // Twenty rounds flip the whole list back and forth.
  for (int round = 0; round < 20; ++round) {
    for (const auto& url : manager.urls()) {
      ASSERT_TRUE(manager.useMirror(url));
    }
    ASSERT_TRUE(manager.WriteConfig().ok());
  }
  stop = true;
  // Clearing the vector destroys each jthread, which joins it, so no writer is still running when
  // the file is read.
  writers.clear();
  EXPECT_EQ(kavrolab::testing::ReadFile(layout_.CLIConfig()),
            configText(manager.urls(), layout_, std::nullopt));
}

}  // namespace
}  // namespace kavrolab::toolchain
