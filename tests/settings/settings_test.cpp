// Settings: the origin and index URL allow-lists, loading "config.json" and
// the environment, and the remembered state in "state.json".
#include "settings/settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "settings/settings_defaults.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Mode 0600: the files the settings write must not be readable by group or others.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Builds an environment lookup from a fixed map. A name that is not in the map reads as an empty
// string, so kNoEnv leaves every variable effectively unset.
platform::EnvLookup envWith(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    const auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

const platform::EnvLookup kNoEnv = envWith({});

// A clock pinned to one instant, so the timestamps written into the state file can be compared as
// exact text.
Clock fixedClock(std::int64_t unixSeconds) {
  return [unixSeconds] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
  };
}

fs::perms permsOf(const fs::path& path) {
  // Masks the mode down to the nine rwx bits, so special bits cannot disturb the comparison with
  // kOwnerOnly.
  return fs::status(path).permissions() & fs::perms::all;
}

class SettingsTest : public ::testing::Test {
 protected:
  [[nodiscard]] Settings load(const platform::EnvLookup& env = kNoEnv, Clock clock = {}) const {
    return LoadSettings(layout_, env, std::move(clock));
  }
  void writeConfig(const std::string& json) const { WriteFile(layout_.ConfigFile(), json); }
  void writeState(const std::string& json) const { WriteFile(layout_.StateFile(), json); }

  // Each test gets a fresh temporary folder and a layout computed from it, so files written by one
  // test never reach another.
  TempDir dir_;
  base::Layout layout_ = base::ComputeLayout(dir_.path());
};

TEST_F(SettingsTest, DefaultsWithoutFiles) {
  const Settings s = load();
  EXPECT_THAT(s.allowedOrigins(), ElementsAre("https://kavrolab.id", "https://www.kavrolab.id"));
  EXPECT_EQ(s.webURL(), "https://kavrolab.id/app");
  const settings::ToolchainSettings& tc = s.toolchain();
  EXPECT_EQ(tc.CLIVersion, "1.5.1");
  EXPECT_EQ(tc.CLIBaseURL, "https://github.com/arduino/arduino-cli/releases/download");
  EXPECT_EQ(tc.ESP32CoreVersion, "3.3.11");
  // The default index list holds entries 0 and 2 of the known list, and entry 0 maps to entry 1 as
  // its only mirror.
  EXPECT_THAT(tc.AdditionalURLs,
              ElementsAre(defaults::kKnownIndexURLs[0], defaults::kKnownIndexURLs[2]));
  ASSERT_EQ(tc.Mirrors.size(), 1U);
  EXPECT_EQ(tc.Mirrors.at(std::string(defaults::kKnownIndexURLs[0])), defaults::kKnownIndexURLs[1]);
  EXPECT_TRUE(s.ShouldOfferTrust());
  // Loading alone writes nothing.
  EXPECT_FALSE(fs::exists(layout_.ConfigFile()));
  EXPECT_FALSE(fs::exists(layout_.StateFile()));
}

// One table row: the config text and the environment value, plus the origins expected after the
// two built-in ones.
struct OriginsCase {
  const char* name;
  std::string config;  // "config.json", or "" for none
  std::string env;     // KAVROLAB_AGENT_EXTRA_ORIGINS
  std::vector<std::string> added;
};

TEST_F(SettingsTest, ExtraOriginsFromConfigAndEnvironment) {
  // Together the cases show that entries are trimmed of whitespace and every trailing slash, and
  // are kept only with a case-sensitive https prefix or http on localhost or 127.0.0.1. Config
  // entries come before environment ones, and duplicates, even of built-in origins, are kept.
  const std::vector<OriginsCase> cases = {
      {"env keeps only the https origin, without its slash",
       "",
       "https://ide.example.com/,*,null,http://192.168.1.5:8080",
       {"https://ide.example.com"}},
      {"loopback dev origins from config",
       R"({"extra_origins":["http://localhost:5173","http://127.0.0.1:3000"]})",
       "",
       {"http://localhost:5173", "http://127.0.0.1:3000"}},
      {"config first, then env; blanks and all trailing slashes trimmed",
       R"({"extra_origins":[" https://a.test// ","\thttps://b.test\n"]})",
       " https://c.test/ , https://d.test",
       {"https://a.test", "https://b.test", "https://c.test", "https://d.test"}},
      {"prefixes compare byte for byte",
       "",
       "HTTPS://upper.test,Http://localhost:1,ftp://x.test,http://example.com,http://[::1]:80",
       {}},
      {"empty pieces, lone slashes, padded wildcards and a bare scheme dropped",
       "",
       ",, / ,  *  ,null/,https://",
       {}},
      {"duplicates are kept",
       R"({"extra_origins":["https://kavrolab.id","https://e.test"]})",
       "https://e.test",
       {"https://kavrolab.id", "https://e.test", "https://e.test"}},
      {"non-string entries skipped",
       R"({"extra_origins":[1,null,"https://f.test",{"a":1}]})",
       "",
       {"https://f.test"}},
      {"extra_origins of the wrong type ignored", R"({"extra_origins":"https://g.test"})", "", {}},
  };
  // Each case starts with no config file; the error_code overload keeps a missing file from being
  // an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(layout_.ConfigFile(), ignored);
    if (!c.config.empty()) {
      writeConfig(c.config);
    }
    // The variable is always present in the lookup, with an empty value when the case has none,
    // and that must act the same as unset.
    const Settings s = load(envWith({{std::string(kExtraOriginsVariable), c.env}}));
    std::vector<std::string> expected = {"https://kavrolab.id", "https://www.kavrolab.id"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_THAT(s.allowedOrigins(), ElementsAreArray(expected));
  }
}

TEST_F(SettingsTest, OriginAllowed) {
  writeConfig(R"({"extra_origins":["http://localhost:5173"]})");
  const Settings s = load();
  // Matching ignores case and trailing slashes in the candidate but nothing else. An explicit
  // default port, a leading space, a subdomain or a longer host all fail, as do an empty string
  // and "null".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://kavrolab.id", true},
      {"https://www.kavrolab.id", true},
      {"HTTPS://KAVROLAB.ID", true},
      {"https://kavrolab.id/", true},
      {"https://kavrolab.id///", true},
      {"http://LOCALHOST:5173", true},
      {"http://localhost:5174", false},
      {"http://kavrolab.id", false},
      {"https://evil.kavrolab.id", false},
      {"https://kavrolab.id.evil.test", false},
      {"https://kavrolab.id:443", false},
      {" https://kavrolab.id", false},
      {"null", false},
      {"", false},
  };
  for (const auto& [origin, allowed] : cases) {
    EXPECT_EQ(s.OriginAllowed(origin), allowed) << origin;
  }
}

TEST(AllowedIndexURL, KnownURLsAlwaysAccepted) {
  // Every built-in index URL must pass the same rule that configured URLs go through.
  for (const auto url : defaults::kKnownIndexURLs) {
    EXPECT_TRUE(allowedIndexURL(url)) << url;
  }
}

TEST(AllowedIndexURL, Rules) {
  // As these cases show, a URL passes only with a lowercase https scheme, a host from a fixed set
  // compared case-insensitively, no port or user part, no spaces, and a path ending in _index.json
  // in any letter case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"https://downloads.arduino.cc/packages/package_index.json", true},
      {"https://github.com/someone/core/releases/download/v1/package_x_index.json", true},
      {"https://GitHub.COM/someone/package_x_INDEX.JSON", true},
      {"https://www.pjrc.com/other/package_other_index.json", true},
      {"https://dl.espressif.com/dl/package_esp32_dev_index.json", true},
      {"https://github.com_index.json", false},  // the whole rest is the host
      {"http://downloads.arduino.cc/packages/package_index.json", false},
      {"HTTPS://downloads.arduino.cc/packages/package_index.json", false},
      {"https://example.com/package_index.json", false},
      {"https://github.com.evil.test/package_index.json", false},
      {"https://downloads.arduino.cc/packages/package_index.json.bak", false},
      {"https://downloads.arduino.cc/packages/index.json", false},
      {"https://github.com:443/x/package_index.json", false},
      {"https://user@github.com/x/package_index.json", false},
      {"https://downloads.arduino.cc/a b_index.json", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(allowedIndexURL(url), allowed) << url;
  }
  // A single whitespace, quote or shell metacharacter in the path is enough to reject the URL. The
  // byte is printed as a number because several of them are unprintable.
  for (const char bad : std::string_view(" \t\r\n\"'`$;|&<>")) {
    const std::string url = std::string("https://github.com/x") + bad + "y/package_index.json";
    EXPECT_FALSE(allowedIndexURL(url)) << "character " << static_cast<int>(bad);
  }
}

TEST_F(SettingsTest, ConfiguredIndexURLsFiltered) {
  // Accepted entries are appended after the two defaults in config order; the repeated entry
  // appears only once and the number 42 is skipped.
  writeConfig(R"({"additional_urls":[
    "https://example.com/package_evil_index.json",
    "https://github.com/x/package_x.json",
    "https://github.com/x/pack age_index.json",
    "https://github.com:8443/x/package_x_index.json",
    "https://arduino.esp8266.com/stable/package_esp8266com_index.json",
    "https://www.pjrc.com/teensy/package_teensy_index.json",
    "https://github.com/x/package_x_index.json",
    "https://www.pjrc.com/teensy/package_teensy_index.json",
    42
  ]})");
  const Settings s = load();
  EXPECT_THAT(s.toolchain().AdditionalURLs,
              ElementsAre(defaults::kKnownIndexURLs[0], defaults::kKnownIndexURLs[2],
                          "https://www.pjrc.com/teensy/package_teensy_index.json",
                          "https://github.com/x/package_x_index.json"));
}

TEST_F(SettingsTest, WebURLFromConfig) {
  writeConfig(R"({"web_url":"http://localhost:3000/app"})");
  EXPECT_EQ(load().webURL(), "http://localhost:3000/app");
  // A web_url that is not a string falls back to the default instead of failing the load.
  writeConfig(R"({"web_url":17})");
  EXPECT_EQ(load().webURL(), "https://kavrolab.id/app");
}

TEST_F(SettingsTest, BrokenFilesMeanDefaults) {
  // Broken JSON, JSON that is not an object, an empty file and stray non-text bytes all act as a
  // missing file, in both the config and the state file, while the environment's origin still
  // applies.
  for (const std::string bad : {"{not json", "[\"https://x.test\"]", "", "null", "\xff\xfe"}) {
    writeConfig(bad);
    writeState(bad);
    const Settings s = load(envWith({{std::string(kExtraOriginsVariable), "https://x.test"}}));
    EXPECT_THAT(s.allowedOrigins(),
                ElementsAre("https://kavrolab.id", "https://www.kavrolab.id", "https://x.test"));
    EXPECT_EQ(s.webURL(), "https://kavrolab.id/app");
    EXPECT_TRUE(s.ShouldOfferTrust());
    // Two entries means the default index list with nothing added to it.
    EXPECT_EQ(s.toolchain().AdditionalURLs.size(), 2U);
  }
  // A folder where a file should be is as good as no file.
  fs::remove(layout_.ConfigFile());
  fs::create_directory(layout_.ConfigFile());
  EXPECT_EQ(load().webURL(), "https://kavrolab.id/app");
}

TEST_F(SettingsTest, FirstRunOncePerDataFolder) {
  {
    // The first call claims the first run and records it in the state file; the second call in the
    // same process finds it already claimed.
    Settings s = load(kNoEnv, fixedClock(1'740'813'609));  // 2025-03-01T07:20:09Z
    EXPECT_TRUE(s.FirstRun());
    EXPECT_FALSE(s.FirstRun());
  }
  // The stored timestamp is the fixed clock's instant in UTC, and the state file is created
  // owner-only.
  EXPECT_EQ(ReadFile(layout_.StateFile()),
            "{\n  \"first_run_done_at\": \"2025-03-01T07:20:09Z\"\n}");
  EXPECT_EQ(permsOf(layout_.StateFile()), kOwnerOnly);
  Settings restarted = load();
  // A fresh load of the same folder reads the mark back, while offering trust is a separate flag
  // that is still pending.
  EXPECT_FALSE(restarted.FirstRun());
  EXPECT_TRUE(restarted.ShouldOfferTrust());
}

TEST_F(SettingsTest, FirstRunTrueForExactlyOneOfManyThreads) {
  Settings s = load();
  std::atomic<int> trues{0};
  std::vector<std::thread> threads;
  // Eight threads race on one Settings object; getting exactly one true shows that the check and
  // the claim happen as a single step.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (s.FirstRun()) {
        ++trues;
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(trues.load(), 1);
}

TEST_F(SettingsTest, TrustOfferedOnceAndLastVersionKept) {
  writeState(R"({"last_version":"3.0.2","unknown":1,"first_run_done_at":"2024-01-01T00:00:00Z"})");
  // Permissions start out loose so the test can show that the rewrite tightens them.
  fs::permissions(layout_.StateFile(),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  {
    Settings s = load(kNoEnv, fixedClock(0));
    EXPECT_TRUE(s.ShouldOfferTrust());
    // Marking writes the offer time from the clock; clock 0 gives the Unix epoch text.
    s.MarkTrustOffered();
    EXPECT_FALSE(s.ShouldOfferTrust());
    EXPECT_EQ(s.state().TrustOfferedAt, "1970-01-01T00:00:00Z");
  }
  // The rewrite keeps the known members, drops the unknown one and writes the members in a fixed
  // order, not the order in which they were read.
  EXPECT_EQ(ReadFile(layout_.StateFile()),
            "{\n  \"trust_offered_at\": \"1970-01-01T00:00:00Z\",\n"
            "  \"first_run_done_at\": \"2024-01-01T00:00:00Z\",\n"
            "  \"last_version\": \"3.0.2\"\n}");
  EXPECT_EQ(permsOf(layout_.StateFile()), kOwnerOnly);
  EXPECT_FALSE(load().ShouldOfferTrust());
}

TEST_F(SettingsTest, RememberIndexURL) {
  writeConfig(
      R"({"web_url":"https://w.test/app","additional_urls":["https://github.com/a/package_a_index.json"],)"
      R"("extra_origins":["https://o.test"]})");
  Settings s = load();
  const auto toolchainBefore = s.toolchain().AdditionalURLs;

  // Remembering a URL that is already in the config adds no duplicate. The rewrite keeps the other
  // members in its own fixed order and makes the file owner-only.
  s.RememberIndexURL("https://github.com/a/package_a_index.json");
  const std::string expected =
      "{\n  \"extra_origins\": [\n    \"https://o.test\"\n  ],\n"
      "  \"additional_urls\": [\n    \"https://github.com/a/package_a_index.json\"\n  ],\n"
      "  \"web_url\": \"https://w.test/app\"\n}";
  EXPECT_EQ(ReadFile(layout_.ConfigFile()), expected);
  EXPECT_EQ(permsOf(layout_.ConfigFile()), kOwnerOnly);

  s.RememberIndexURL("https://github.com/b/package_b_index.json");
  EXPECT_THAT(s.config().AdditionalURLs, ElementsAre("https://github.com/a/package_a_index.json",
                                                     "https://github.com/b/package_b_index.json"));
  // The toolchain settings in use are fixed at load time; a remembered URL takes effect only on
  // the next load.
  EXPECT_EQ(s.toolchain().AdditionalURLs, toolchainBefore);
  EXPECT_THAT(load().toolchain().AdditionalURLs,
              ::testing::Contains("https://github.com/b/package_b_index.json"));
}

TEST_F(SettingsTest, RememberIndexURLOnFreshFolderWritesOnlyThatMember) {
  Settings s = load();
  s.RememberIndexURL("https://github.com/a/package_a_index.json");
  // On a fresh folder only the remembered member is written, with none of the defaults.
  EXPECT_EQ(
      ReadFile(layout_.ConfigFile()),
      "{\n  \"additional_urls\": [\n    \"https://github.com/a/package_a_index.json\"\n  ]\n}");
}

TEST(SettingsWriteFailure, InMemoryStateStillChanges) {
  TempDir dir;
  // A root whose parent folders don't exist makes every write fail.
  const base::Layout layout = base::ComputeLayout(dir.path() / "missing" / "root");
  Settings s = LoadSettings(layout, kNoEnv);
  EXPECT_TRUE(s.FirstRun());
  EXPECT_FALSE(s.FirstRun());
  s.MarkTrustOffered();
  EXPECT_FALSE(s.ShouldOfferTrust());
  s.RememberIndexURL("https://github.com/a/package_a_index.json");
  EXPECT_EQ(s.config().AdditionalURLs.size(), 1U);
  // Failed writes create no part of the folder tree, and the in-memory state changes anyway.
  EXPECT_FALSE(fs::exists(layout.Root));
}

}  // namespace
}  // namespace kavrolab::settings
