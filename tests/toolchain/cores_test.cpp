// Core installation through the CLI: failure classes, progress, the index
// refresh with its mirror switch over a real failing URL, the tool count
// from the cached indexes, the install lock and cancellation.
#include "toolchain/cores.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/process_group.hpp"
#include "platform/subprocess.hpp"
#include "toolchain/cores_fixture.hpp"
#include "toolchain/index_files.hpp"

namespace kavrolab::toolchain {
namespace {

using settings::ToolchainSettings;

using namespace std::chrono_literals;
using cli_double::IndexJSON;
using cli_double::kIndexURL;
using cli_double::kMirrorURL;
using kavrolab::testing::Fault;
using kavrolab::testing::ReadFile;
using kavrolab::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// ClassifyCoreInstall gets the id, the raw output and the masked output. The second case also
// contains "checksum" yet is classed as disk full, so rule order decides. "No Space Left" matching
// shows the match ignores case. The detail is a tail of the output with the trailing newline
// dropped. The disk-full case keeps four lines and raw paths, while the generic failure keeps
// eight masked lines.
TEST(ClassifyCoreInstall, TableOrderDecides) {
  struct Case {
    std::string output;
    std::string code;
    std::string message;
    std::string detail;
  };
  // A leading "0", these eight lines and the final "tool" line make ten lines. The eight-line
  // detail therefore drops "0" and "1".
  const std::string tail8 = "1\n2\n3\n4\n5\n6\n7\n8\n";
  const Case cases[] = {
      {"x\nError during install: Platform 'x:y' not found: package x not found\n", "CORE_NOT_FOUND",
       "Core x:y@1.0 tidak ditemukan di indeks Boards Manager.",
       "x\nError during install: Platform 'x:y' not found: package x not found"},
      {"a\nb\nc\nd\nwrite /h/f: No Space Left on device; checksum\n", "DISK_FULL",
       "Ruang disk tidak cukup untuk memasang core (butuh \u00b14 GB).",
       "b\nc\nd\nwrite /h/f: No Space Left on device; checksum"},
      {"testing archive checksum: archive hash differs\n", "CORE_CHECKSUM_MISMATCH",
       "Berkas core yang diunduh rusak. Coba lagi.",
       "testing archive checksum: archive hash differs"},
      // "not found" without "platform" is an ordinary failure; its detail is masked.
      {"0\n" + tail8 + "tool not found in /h/x\n", "TC_CORE_INSTALL_FAILED",
       "Core x:y@1.0 gagal dipasang. Periksa koneksi internet lalu coba lagi.",
       "2\n3\n4\n5\n6\n7\n8\ntool not found in ~/x"},
  };
  const base::HomeMask mask("/h");
  for (const auto& c : cases) {
    const base::Error error = ClassifyCoreInstall("x:y@1.0", c.output, mask.Apply(c.output));
    EXPECT_EQ(error.code(), c.code) << c.output;
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.detail(), c.detail);
  }
}

TEST(CoreInstallPercent, TruncatedAndNotCapped) {
  // All four values fit 5 + step × 93 / total, truncated. For example, 5 + 4 × 93 / 7 = 58.14
  // gives 58, and 8 / 7 gives 111 because nothing caps it.
  EXPECT_EQ(CoreInstallPercent(4, 7), 58);
  EXPECT_EQ(CoreInstallPercent(1, 7), 18);
  EXPECT_EQ(CoreInstallPercent(7, 7), 98);
  EXPECT_EQ(CoreInstallPercent(8, 7), 111);
}

// Only files named like package_*_index.json are read, in name order, and unparsable ones are
// skipped. The first release matching vendor, architecture and version gives the count. package_b
// answers 1.0 with 2 before package_c's 9 is seen, while other.json never counts. An empty
// version, an unknown architecture or a missing folder give 0.
TEST(CountIndexTools, FirstMatchingReleaseInNameOrder) {
  kavrolab::testing::TempDir dir;
  WriteFile(dir / "package_a_index.json", "{not json");
  WriteFile(dir / "package_b_index.json", IndexJSON("v", "a", {{"1.0", 2}}));
  WriteFile(dir / "package_c_index.json", IndexJSON("v", "a", {{"1.0", 9}, {"2.0", 3}}));
  WriteFile(dir / "other.json", IndexJSON("v", "a", {{"3.0", 4}}));
  WriteFile(dir / "package_index.json", IndexJSON("w", "z", {{"1.0", 1}}));
  EXPECT_EQ(CountIndexTools(dir.path(), "v", "a", "1.0"), 2);
  EXPECT_EQ(CountIndexTools(dir.path(), "v", "a", "2.0"), 3);
  EXPECT_EQ(CountIndexTools(dir.path(), "w", "z", "1.0"), 1);
  EXPECT_EQ(CountIndexTools(dir.path(), "v", "a", "3.0"), 0);  // not a cached index name
  EXPECT_EQ(CountIndexTools(dir.path(), "v", "a", ""), 0);
  EXPECT_EQ(CountIndexTools(dir.path(), "v", "b", "1.0"), 0);
  EXPECT_EQ(CountIndexTools(dir / "missing", "v", "a", "1.0"), 0);
}

class CoresTest : public ::testing::Test, public cli_double::CoresFixture {
 protected:
  // Sends progress reports and output lines into collected_ so tests can inspect them after the
  // call.
  base::Status installPlatform(Manager& manager, std::string_view id, std::string_view version,
                               const base::CancellationToken& token = {}) {
    return manager.InstallPlatform(token, id, version, collected_.ProgressFn(),
                                   collected_.LineFn());
  }
  void serveIndex(const std::string& json) {
    // The scenario's url_map sends the downloads host to the server's /primary/ prefix, so this
    // path answers kIndexURL.
    server_.Put("/primary/boards/package_esp32_index.json", json);
  }
  std::string configText() const { return ReadFile(folder_.layout().CLIConfig()); }
  cli_double::Collected collected_;
};

TEST_F(CoresTest, UpdateIndexStoresTheFetchedIndex) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.7", 1}}));
  auto manager = MakeManager();
  // An empty token means no cancellation. The update must fetch the index exactly once and store
  // it where countTools reads it.
  ASSERT_TRUE(manager->UpdateIndex({}, collected_.LineFn()).ok());
  EXPECT_EQ(server_.Hits("/primary/boards/package_esp32_index.json"), 1);
  EXPECT_EQ(manager->countTools("esp32", "esp32", "3.0.7"), 1);
  EXPECT_THAT(collected_.lines,
              ElementsAre("Downloading index: package_esp32_index.json downloaded"));
}

TEST_F(CoresTest, FailingIndexSwitchesToItsMirrorOnce) {
  // The primary address answers 404; the mirror serves the index.
  server_.Put("/primary/boards/package_esp32_index.json", "gone", Fault::kNotFound);
  server_.Put("/mirror/boards/package_esp32_index.json",
              IndexJSON("esp32", "esp32", {{"3.0.7", 2}}));
  auto manager = MakeManager();
  ASSERT_TRUE(manager->UpdateIndex({}, collected_.LineFn()).ok());
  EXPECT_TRUE(collected_.HasLine("Mencoba cermin indeks: " + std::string(kMirrorURL)));
  EXPECT_THAT(manager->urls(), ElementsAre(kMirrorURL));
  // The switch is also written to the configuration file, so the CLI's next run already uses the
  // mirror.
  EXPECT_THAT(configText(), HasSubstr(std::string(kMirrorURL)));
  EXPECT_THAT(configText(), Not(HasSubstr(std::string(kIndexURL))));
  EXPECT_EQ(server_.Hits("/primary/boards/package_esp32_index.json"), 1);
  EXPECT_EQ(server_.Hits("/mirror/boards/package_esp32_index.json"), 1);
  EXPECT_EQ(manager->countTools("esp32", "esp32", "3.0.7"), 2);

  // Later updates use the mirror from the start.
  collected_.lines.clear();
  // The primary's hit count stays at 1, which shows the switched list persists across updates.
  ASSERT_TRUE(manager->UpdateIndex({}, collected_.LineFn()).ok());
  EXPECT_FALSE(collected_.HasLine("Mencoba cermin"));
  EXPECT_EQ(server_.Hits("/primary/boards/package_esp32_index.json"), 1);
  EXPECT_EQ(server_.Hits("/mirror/boards/package_esp32_index.json"), 2);

  // When the mirror fails too there is nothing left to switch.
  server_.Put("/mirror/boards/package_esp32_index.json", "gone", Fault::kNotFound);
  // A null line callback is accepted. Once the entry is already the mirror, a failure returns
  // INDEX_UPDATE_FAILED without another switch.
  const auto failed = manager->UpdateIndex({}, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "INDEX_UPDATE_FAILED");
  EXPECT_EQ(failed.error().message(),
            "Indeks Boards Manager tidak dapat diperbarui. Periksa koneksi internet.");
  EXPECT_THAT(failed.error().detail(), HasSubstr(std::string(kMirrorURL)));
}

TEST_F(CoresTest, FailedMirrorGivesTheFirstRunsOutput) {
  // The first update-index run prints nine "x" lines and an error, then exits 1. The second run,
  // after the mirror switch, prints only "second run".
  Scenario(R"({"rules": [{"command": "core update-index", "exit": 1, "steps": [
    {"write": "x\n", "repeat": 9},
    {"write": "Error downloading index 'https://downloads.kavro.example/boards/package_esp32_index.json'\n"}]},
    {"command": "core update-index", "exit": 1, "steps": [{"write": "second run\n"}]}]})");
  auto manager = MakeManager();
  const auto failed = manager->UpdateIndex({}, collected_.LineFn());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "INDEX_UPDATE_FAILED");
  // The detail holds the last eight lines of the first run, seven "x" and the error line, not the
  // output of the retry.
  EXPECT_EQ(failed.error().detail(),
            "x\nx\nx\nx\nx\nx\nx\nError downloading index '" + std::string(kIndexURL) + "'");
  EXPECT_TRUE(collected_.HasLine("Mencoba cermin indeks: "));
  // Exactly two runs: the original attempt and one retry after the mirror switch.
  EXPECT_EQ(Runs().size(), 2U);
}

TEST_F(CoresTest, StandInTakesTheURLMapFromItsEnvironment) {
  // How an agent started by a test reaches the local server: the map comes
  // through the environment and wins over the scenario's.
  server_.Put("/env/boards/package_esp32_index.json", IndexJSON("esp32", "esp32", {{"1.0.0", 4}}));
  auto manager = MakeManager();
  platform::SpawnOptions options;
  // Runs the CLI binary directly, outside Manager, with the configuration written by MakeManager.
  options.argv = {folder_.layout().CLIBinary().string(), "--config-file",
                  folder_.layout().CLIConfig().string(), "core", "update-index"};
  // The map in KAVROLAB_CLI_DOUBLE_URL_MAP sends the downloads host to /env/ instead of /primary/.
  options.setEnv = {{"KAVROLAB_CLI_DOUBLE_URL_MAP", R"({"https://downloads.kavro.example/": ")" +
                                                        server_.BaseURL() + R"(/env/"})"}};
  std::error_code ec;
  const auto done = platform::RunToCompletion(options, 10s, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(done.status.code, 0) << done.out << done.err;
  EXPECT_EQ(server_.Hits("/env/boards/package_esp32_index.json"), 1);
  EXPECT_EQ(server_.Hits("/primary/boards/package_esp32_index.json"), 0);
  // The index fetched through the environment map is stored where the manager reads it, giving 4
  // tools.
  EXPECT_EQ(manager->countTools("esp32", "esp32", "1.0.0"), 4);
}

TEST_F(CoresTest, IndexWithoutMirrorFailsWithoutRetry) {
  server_.Put("/primary/boards/package_esp32_index.json", "gone", Fault::kNotFound);
  ToolchainSettings settings;
  settings.AdditionalURLs = {std::string(kIndexURL)};
  auto manager = MakeManager(settings);
  const auto failed = manager->UpdateIndex({}, nullptr);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "INDEX_UPDATE_FAILED");
  EXPECT_THAT(failed.error().detail(), HasSubstr("404"));
  // Without a mirror there is nothing to switch, so exactly one update-index run happens.
  EXPECT_EQ(Runs().size(), 1U);
}

TEST_F(CoresTest, AddAdditionalURLKeepsMirroredIndexesSingle) {
  auto manager = MakeManager();
  // Removing the file makes any write detectable, because a write would recreate it.
  std::filesystem::remove(folder_.layout().CLIConfig());
  // A mirror of a listed URL counts as already present, so adding it changes neither the list nor
  // the file.
  ASSERT_TRUE(manager->AddAdditionalURL(kMirrorURL).ok());  // the mirror of a listed URL
  ASSERT_TRUE(manager->AddAdditionalURL(kIndexURL).ok());   // already listed
  EXPECT_FALSE(std::filesystem::exists(folder_.layout().CLIConfig()));  // nothing written
  ASSERT_TRUE(manager->AddAdditionalURL("https://other.example/package_x_index.json").ok());
  // A new URL is appended after the existing entry and written to the configuration.
  EXPECT_THAT(manager->urls(),
              ElementsAre(kIndexURL, "https://other.example/package_x_index.json"));
  EXPECT_THAT(configText(), HasSubstr("https://other.example/package_x_index.json"));
}

TEST_F(CoresTest, InstallReportsProgressThenIsAlreadyInstalled) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.6", 1}, {"3.0.7", 3}}));
  auto manager = MakeManager();
  ASSERT_TRUE(installPlatform(*manager, "esp32:esp32", "3.0.7").ok());

  std::vector<std::string> steps;
  std::vector<int> percents;
  for (const auto& report : collected_.reports) {
    steps.push_back(report.step);
    percents.push_back(report.percent);
  }
  // tools = 3, total = 7: one report per downloaded or installed line (the
  // CLI prints 8 of them; the receiver caps the percentage).
  EXPECT_THAT(steps, ElementsAre("update_index", "core_install", "core_install", "core_install",
                                 "core_install", "core_install", "core_install", "core_install",
                                 "core_install", "core_install", "core_ready"));
  // Percentages 2 and 5 come from the update and start steps. The nine line reports follow the 5 +
  // step × 93 / 7 rule up to 111, and core_ready reports 100.
  EXPECT_THAT(percents, ElementsAre(2, 5, 18, 31, 44, 58, 71, 84, 98, 111, 100));
  EXPECT_EQ(collected_.reports[0].message, "Memperbarui indeks Boards Manager\u2026");
  EXPECT_EQ(collected_.reports[1].message,
            "Mengunduh dan memasang esp32:esp32@3.0.7 (ukuran besar, bisa beberapa menit)\u2026");
  EXPECT_EQ(collected_.reports[2].message, "Mengunduh esp32:esp32@3.0.7\u2026 (1/7)");
  EXPECT_EQ(collected_.reports[3].message, "Memasang esp32:esp32@3.0.7\u2026 (2/7)");
  EXPECT_EQ(collected_.reports.back().message, "Core esp32:esp32@3.0.7 siap.");
  EXPECT_TRUE(collected_.HasLine("Platform esp32:esp32@3.0.7 installed"));
  // "core list" before and after the install, which ran the index update first.
  const auto runs = Runs();
  // The runs are core list, update-index, install and core list again, in that order.
  ASSERT_EQ(runs.size(), 4U);
  EXPECT_THAT(runs[1], ElementsAre("core", "update-index"));
  EXPECT_THAT(runs[2],
              ElementsAre("core", "install", "--skip-post-install", "--", "esp32:esp32@3.0.7"));
  EXPECT_THAT(runs[3], ElementsAre("core", "list", "--format", "json"));
  EXPECT_THAT(manager->InstalledVersionsOnDisk("esp32:esp32"), ElementsAre("3.0.7"));

  // Installed at the requested version, or at any when none is asked for:
  // only "core list" runs.
  for (const char* version : {"3.0.7", ""}) {
    collected_.reports.clear();
    const std::size_t before = Runs().size();
    ASSERT_TRUE(installPlatform(*manager, "esp32:esp32", version).ok());
    ASSERT_EQ(collected_.reports.size(), 1U);
    EXPECT_EQ(collected_.reports[0].step, "core_ready");
    EXPECT_EQ(collected_.reports[0].percent, 100);
    EXPECT_EQ(collected_.reports[0].message, "Core esp32:esp32@3.0.7 sudah terpasang.");
    ASSERT_EQ(Runs().size(), before + 1);
    EXPECT_THAT(Runs().back(), ElementsAre("core", "list", "--format", "json"));
  }
}

TEST_F(CoresTest, WithoutAVersionOnlyTheFirstInstallRowIsReported) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.7", 3}}));
  auto manager = MakeManager();
  ASSERT_TRUE(installPlatform(*manager, "esp32:esp32", "").ok());
  std::vector<int> percents;
  for (const auto& report : collected_.reports) {
    percents.push_back(report.percent);
  }
  // Without a version, no per-line reports fall between the start report at 5 and the final 100.
  EXPECT_THAT(percents, ElementsAre(2, 5, 100));
  EXPECT_EQ(collected_.reports.back().message, "Core esp32:esp32 siap.");
}

TEST_F(CoresTest, IndexFailureIsOnlyAWarning) {
  server_.Put("/primary/boards/package_esp32_index.json", "gone", Fault::kNotFound);
  // A cached index in the data folder lets the install go ahead although the refresh fails and no
  // mirror exists.
  SeedIndex("package_esp32_index.json", IndexJSON("esp32", "esp32", {{"3.0.7", 1}}));
  ToolchainSettings settings;
  settings.AdditionalURLs = {std::string(kIndexURL)};
  auto manager = MakeManager(settings);
  ASSERT_TRUE(installPlatform(*manager, "esp32:esp32", "3.0.7").ok());
  // The failed refresh reaches the caller only as a warning line, and the install still succeeds.
  EXPECT_TRUE(collected_.HasLine("Peringatan: Indeks Boards Manager tidak dapat diperbarui."));
  EXPECT_THAT(manager->InstalledVersionsOnDisk("esp32:esp32"), ElementsAre("3.0.7"));
}

TEST_F(CoresTest, FailedInstallsAreClassified) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.7", 2}}));
  struct Case {
    std::string scenario;
    std::string id;
    std::string code;
    std::string message;
  };
  // The not_listed fault lets the install exit normally, but core list does not show the platform
  // afterwards. That case gets the same code as a generic failure but a different message.
  const Case cases[] = {
      {"{}", "esp32:nope", "CORE_NOT_FOUND",
       "Core esp32:nope@3.0.7 tidak ditemukan di indeks Boards Manager."},
      {R"({"core_install_fault": "disk_full"})", "esp32:esp32", "DISK_FULL",
       "Ruang disk tidak cukup untuk memasang core (butuh \u00b14 GB)."},
      {R"({"core_install_fault": "checksum"})", "esp32:esp32", "CORE_CHECKSUM_MISMATCH",
       "Berkas core yang diunduh rusak. Coba lagi."},
      {R"({"core_install_fault": "not_listed"})", "esp32:esp32", "TC_CORE_INSTALL_FAILED",
       "Core esp32:esp32@3.0.7 tidak terdeteksi setelah dipasang."},
      {R"({"rules": [{"command": "core install", "exit": 1, "steps": [
         {"write": "Error during install: connection reset\n"}]}]})",
       "esp32:esp32", "TC_CORE_INSTALL_FAILED",
       "Core esp32:esp32@3.0.7 gagal dipasang. Periksa koneksi internet lalu coba lagi."},
  };
  for (const auto& c : cases) {
    // Each case sets its own scenario and builds a fresh manager, so no state carries over from
    // the previous case.
    Scenario(c.scenario);
    auto manager = MakeManager();
    const auto status = installPlatform(*manager, c.id, "3.0.7");
    ASSERT_FALSE(status.ok()) << c.scenario;
    EXPECT_EQ(status.error().code(), c.code) << c.scenario;
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_FALSE(status.error().detail().empty());
    // Paths of the data folder never reach a detail unmasked where it is masked.
    if (c.code == "TC_CORE_INSTALL_FAILED") {
      EXPECT_THAT(status.error().detail(), Not(HasSubstr(folder_.layout().Root.string())));
    }
  }
}

TEST_F(CoresTest, RequestedTextsNeverBecomeOptions) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.7", 0}}));
  auto manager = MakeManager();
  const auto status = installPlatform(*manager, "--config-file=/tmp/x:y", "");
  ASSERT_FALSE(status.ok());
  // Runs()[2] is the install run, after core list and update-index. The id comes after "--", so
  // the CLI sees it as a positional argument, not an option.
  EXPECT_THAT(Runs()[2], ElementsAre("core", "install", "--skip-post-install", "--",
                                     "--config-file=/tmp/x:y"));
}

TEST_F(CoresTest, CancelKillsTheCLIAndKeepsDownloads) {
  serveIndex(IndexJSON("esp32", "esp32", {{"3.0.7", 2}}));
  const auto pidFile = folder_.path("child.pid");
  // The install first spawns a child that sleeps 60 s and writes its pid, then runs the built-in
  // install with 300 ms steps. This leaves time to cancel mid-install.
  Scenario(R"({"install_step_ms": 300, "rules": [{"command": "core install", "steps": [
    {"spawn": {"sleep_ms": 60000, "pid_file": )" +
           cli_double::Quoted(pidFile.string()) + R"(}}, {"builtin": true}]}]})");
  auto manager = MakeManager();
  base::CancellationSource source;
  std::promise<void> downloaded;
  auto installing = std::async(std::launch::async, [&] {
    bool once = false;
    return manager->InstallPlatform(
        source.Token(), "esp32:esp32", "3.0.7", [](auto, auto, int) {},
        [&](std::string_view line) {
          if (line.ends_with(" downloaded") && line.find("tool0") != std::string_view::npos &&
              !std::exchange(once, true)) {
            downloaded.set_value();
          }
        });
  });
  downloaded.get_future().wait();
  const int childPid = std::stoi(ReadFile(pidFile));
  int cliPid = 0;
  for (const auto& entry : folder_.Recorded()) {
    // Recorded arguments include "--config-file <path> core install", so index 3 is the
    // subcommand.
    if (entry.at("args").as_array().size() > 3 && entry.at("args").as_array()[3] == "install") {
      cliPid = static_cast<int>(entry.at("pid").as_int64());
    }
  }
  ASSERT_NE(cliPid, 0);
  ASSERT_TRUE(platform::ProcessRunning(childPid));

  const auto cancelled = std::chrono::steady_clock::now();
  source.Cancel();
  ASSERT_EQ(installing.wait_for(1s), std::future_status::ready);
  // Cancellation must end the call within a second although the child would sleep for a minute, so
  // the child must be killed too.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);
  const auto status = installing.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().Text(), "cancelled");
  // Killed processes may take a moment to be reaped by whoever inherits them.
  EXPECT_TRUE(kavrolab::testing::WaitUntil(
      [&] { return !platform::ProcessRunning(cliPid) && !platform::ProcessRunning(childPid); },
      1s));
  // Archives already downloaded stay in Downloads after the cancel, while no version counts as
  // installed.
  EXPECT_TRUE(std::filesystem::exists(folder_.layout().Downloads / "packages/tool0-1.0.tar.bz2"));
  EXPECT_THAT(manager->InstalledVersionsOnDisk("esp32:esp32"), IsEmpty());
}

TEST_F(CoresTest, InstallLockAgainstSharedHoldersAndOtherInstalls) {
  server_.Put("/primary/boards/package_esp32_index.json",
              IndexJSON("esp32", "esp32", {{"3.0.7", 1}}));
  SeedIndex("package_other_index.json", IndexJSON("other", "arch", {{"1.0.0", 1}}));
  Scenario(R"({"install_step_ms": 50})");
  auto manager = MakeManager();

  // The install waits for a running shared holder.
  auto release = manager->ReadLock();
  std::promise<void> installStarted;
  std::atomic<bool> firstReady = false;
  std::mutex orderMu;
  std::vector<std::string> order;  // which install each output line came from
  auto run = [&](const std::string& id, bool isFirst) {
    bool once = false;
    return manager->InstallPlatform(
        {}, id, "",
        [&, isFirst](std::string_view step, auto, int) {
          // Only the first progress report sets installStarted, because setting the promise twice
          // would throw.
          if (isFirst && !std::exchange(once, true)) {
            installStarted.set_value();
          }
          if (isFirst && step == "core_ready") {
            firstReady = true;  // reported while the install still holds the lock
          }
        },
        [&](std::string_view) {
          const std::lock_guard hold(orderMu);
          order.push_back(id);
        });
  };
  auto first = std::async(std::launch::async, run, "esp32:esp32", true);
  auto startedFuture = installStarted.get_future();
  // Nothing can signal a waiting install; a short look shows it has not run.
  EXPECT_EQ(startedFuture.wait_for(300ms), std::future_status::timeout);
  // No recorded runs, not even core list, shows the install did not start any CLI work while
  // blocked.
  EXPECT_THAT(Runs(), IsEmpty());
  release();
  startedFuture.wait();

  // While it runs, a new shared holder and a second install wait.
  auto second = std::async(std::launch::async, run, "other:arch", false);
  // The reader can get its shared hold only after the first install has finished, so it must see
  // firstReady already set.
  auto reader = std::async(std::launch::async, [&] {
    auto releaseAgain = manager->ReadLock();
    const bool afterFirst = firstReady;
    releaseAgain();
    return afterFirst;
  });
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  EXPECT_TRUE(reader.get());
  // The two installs ran one after the other: their lines do not interleave.
  ASSERT_FALSE(order.empty());
  // The ids must change exactly once: the first search finds the switch and the second finds no
  // later one. The ASSERT_NE also requires that both installs printed lines.
  const auto switchAt = std::adjacent_find(order.begin(), order.end(), std::not_equal_to<>());
  ASSERT_NE(switchAt, order.end());
  EXPECT_EQ(std::adjacent_find(switchAt + 1, order.end(), std::not_equal_to<>()), order.end());
}

}  // namespace
}  // namespace kavrolab::toolchain
