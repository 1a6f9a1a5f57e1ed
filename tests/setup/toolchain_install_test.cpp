// The toolchain install operation against the stand-in CLI: a whole install
// from an empty data folder, a rerun over what is in place, the failures of
// each stage, cancelling, and the pieces that map reports and output.
#include "setup/toolchain_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/build_info.hpp"
#include "setup/install_fixture.hpp"
#include "toolchain/manifest.hpp"

namespace kavrolab::setup {
namespace {

using namespace std::chrono_literals;
using kavrolab::testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::InstallFixture;
using testing::kCLIVersion;
using testing::kLong;
using ::testing::Not;

// Index and core-install reports are placed inside the 36–90 band that these steps own. For
// example, core_install 5 maps to 38, core_install 58 maps to 67, and core_ready 100 maps to 90.
TEST(MapCoreReport, IndexAndInstallStepsSpreadOver36To90) {
  struct Case {
    std::string_view step;
    int percent;
    MappedReport want;
  };
  const Case cases[] = {
      {"update_index", 2, {"index", 37}},
      {"core_install", 5, {"install_core", 38}},
      {"core_install", 58, {"install_core", 67}},
      {"core_ready", 100, {"install_core", 90}},
      // The install's own percentage is not capped; the install step still
      // ends at 90, below the test compile's 91.
      {"core_install", 111, {"install_core", 90}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mapCoreReport(c.step, c.percent), c.want) << c.step << " " << c.percent;
  }
}

// toolchainErr gives nothing for Ok. A coded error keeps its code and message but takes the step
// passed in ("extract_cli" becomes "download_cli") and has its detail masked. An uncoded error
// takes the fallback code and message, and its own text becomes the masked detail.
TEST(ToolchainErr, CodedKeepsItsCodeOthersTakeTheFallback) {
  const base::HomeMask mask("/home/ana");
  EXPECT_FALSE(toolchainErr(base::Ok(), "download_cli", "X", "x", mask).has_value());

  const auto coded = toolchainErr(
      base::Error::Coded("TC_CHECKSUM_MISMATCH", "Checksum tidak cocok.", "/home/ana/a: bad",
                         "extract_cli"),
      "download_cli", "TC_CLI_DOWNLOAD_FAILED", "Arduino CLI tidak dapat dipasang.", mask);
  ASSERT_TRUE(coded.has_value());
  EXPECT_EQ(coded->error, base::Error::Coded("TC_CHECKSUM_MISMATCH", "Checksum tidak cocok.",
                                             "~/a: bad", "download_cli"));

  const auto plain = toolchainErr(base::Error("open /home/ana/x: denied"), "install_core",
                                  "TC_CORE_INSTALL_FAILED", "ESP32 Core gagal dipasang.", mask);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->error, base::Error::Coded("TC_CORE_INSTALL_FAILED", "ESP32 Core gagal dipasang.",
                                             "open ~/x: denied", "install_core"));
}

// Only the size summaries and error lines pass the filter. "Compiling sketch..." and a lowercase
// "sketch uses" are dropped.
TEST(SmokeOutput, FilterAndLastSixMaskedLines) {
  EXPECT_TRUE(smokeLineShown("Sketch uses 261 bytes (0%) of program storage space."));
  EXPECT_TRUE(smokeLineShown("Global variables use 9 bytes (0%) of dynamic memory"));
  EXPECT_TRUE(smokeLineShown("firmware.ino:3:1: ERROR: expected ';'"));
  EXPECT_TRUE(smokeLineShown("compilation terminated: Error 1"));
  EXPECT_FALSE(smokeLineShown("Compiling sketch..."));
  EXPECT_FALSE(smokeLineShown("sketch uses nothing"));  // the summary is matched as printed

  const base::HomeMask mask("/home/ana");
  std::string output = "\n";
  for (int i = 1; i <= 9; ++i) {
    output += "/home/ana/line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(smokeFailureDetail(output + "\n\n", mask),
            "~/line 4\n~/line 5\n~/line 6\n~/line 7\n~/line 8\n~/line 9");
  EXPECT_EQ(smokeFailureDetail("  only one\n", mask), "only one");
}

// The test-compile sketch has a fixed length of 168 bytes and a fixed header.
TEST(SmokeSketch, IsTheFixed168Bytes) {
  EXPECT_EQ(kSmokeSketch.size(), 168U);
  EXPECT_TRUE(
      kSmokeSketch.starts_with("// Kompilasi uji Kavro Lab Local Agent\n#include "
                               "<KavroLab.h>\n\nvoid setup() {\n"));
}

class ToolchainInstall : public InstallFixture {};

// A full run from an empty data folder must reach "completed" at 100 with both versions as its
// result. It must write a manifest, install the official library and remove the build folder. A
// second run must then reuse everything.
TEST_F(ToolchainInstall, FromAnEmptyDataFolderToAVerifiedToolchain) {
  const auto op = Start();
  const auto done = Finish(op->ID());
  ASSERT_EQ(done.State, "completed") << Dump(done);
  EXPECT_EQ(done.Progress, 100);
  EXPECT_EQ(done.Message, "Toolchain siap digunakan.");
  ASSERT_TRUE(done.Result.has_value());
  EXPECT_EQ(*done.Result, (boost::json::object{{"arduino_cli", "1.5.1"}, {"esp32_core", "3.0.7"}}));

  const auto manifest = toolchain::readManifest(layout());
  EXPECT_EQ(manifest.ArduinoCLIVersion, "1.5.1");
  EXPECT_EQ(manifest.ESP32CoreVersion, "3.0.7");
  EXPECT_TRUE(manifest.SmokeTestOK);
  // In a fresh run the test compile is stamped with the same time as the install.
  EXPECT_EQ(manifest.SmokeTestedAt, manifest.InstalledAt);
  EXPECT_THAT(manifest.InstalledAt,
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_EQ(manifest.AgentVersion, base::kVersion);
  EXPECT_TRUE(std::filesystem::exists(
      libraries::OfficialLibrary::InstalledPath(layout().LibrariesDir()) / "library.properties"));
  EXPECT_FALSE(std::filesystem::exists(layout().Builds / "smoke"));
  // The invalidation count must have risen at least twice during the run.
  EXPECT_GE(invalidations_.load(), 2);

  ASSERT_FALSE(done.Logs.empty());
  EXPECT_EQ(done.Logs.front(), "Kavro Lab Local Agent " + std::string(base::kVersion) +
                                   " — memasang komponen kompilasi.");
  EXPECT_TRUE(HasLine(done, "Library resmi KavroLab " + library_.Version() + " dipasang."));
  EXPECT_TRUE(HasLine(done, "Mengunduh Arduino CLI 1.5.1…"));
  EXPECT_FALSE(HasLine(done, "100%")) << "percent messages stay out of the log";
  EXPECT_TRUE(HasLine(done, "Arduino CLI 1.5.1 siap."));
  EXPECT_TRUE(HasLine(done, "ESP32 Core 3.0.7 terpasang."));
  EXPECT_TRUE(HasLine(done, "Kompilasi uji berhasil."));
  EXPECT_TRUE(HasLine(done, "Sketch uses"));
  // The test compile's run, as the stand-in recorded it.
  std::vector<std::string> compile;
  // Keeps the last recorded run whose third argument is "compile", the first two being
  // --config-file and its path. Earlier matches are cleared, so only the final compile is
  // compared.
  for (const auto& run : folder_.Recorded()) {
    const auto& args = run.at("args").as_array();
    if (args.size() > 2 && args[2] == "compile") {
      compile.clear();
      for (const auto& arg : args) {
        compile.emplace_back(arg.as_string());
      }
    }
  }
  const auto smoke = layout().Builds / "smoke";
  // The compile uses the agent's config file, the esp32:esp32:esp32 board, an "out" build path and
  // the "firmware" sketch folder, all under Builds/smoke.
  EXPECT_THAT(compile, ElementsAre("--config-file", layout().CLIConfig().string(), "compile",
                                   "--fqbn", "esp32:esp32:esp32", "--build-path",
                                   (smoke / "out").string(), (smoke / "firmware").string()));
  EXPECT_EQ(done.Logs.back(), "Arduino CLI, ESP32 Core, dan kompilasi uji telah diverifikasi.");

  // A second run finds the CLI and the core in place, and still compiles.
  const auto again = Finish(Start()->ID());
  ASSERT_EQ(again.State, "completed") << Dump(again);
  EXPECT_TRUE(HasLine(again, "ESP32 Core 3.0.7 sudah terpasang."));
  EXPECT_FALSE(HasLine(again, "Library resmi KavroLab")) << "the intact library is left alone";
  EXPECT_FALSE(HasLine(again, "Mengunduh Arduino CLI"));
  // One hit on the archive across both runs shows that the second run downloaded nothing.
  EXPECT_EQ(server_.Hits("/v1.5.1/" + toolchain::CLIArchiveName(kCLIVersion)), 1);
}

TEST_F(ToolchainInstall, ChecksumMismatchFailsAtDownloadCLI) {
  // The checksum list names 64 zeros, which the served archive cannot match.
  ServeRelease(std::string(64, '0'));
  const auto done = Finish(Start()->ID());
  ASSERT_EQ(done.State, "failed") << Dump(done);
  ASSERT_TRUE(done.Err.has_value());
  EXPECT_EQ(done.Err->code(), "TC_CHECKSUM_MISMATCH");
  EXPECT_EQ(done.Err->step(), "download_cli");
  EXPECT_THAT(done.Err->detail(), HasSubstr(std::string(64, '0')));
  const auto json = ops::opJSON(done);
  EXPECT_EQ(json.at("step"), "download_cli");
  EXPECT_EQ(json.at("error_code"), "TC_CHECKSUM_MISMATCH");
  // After the failure, no toolchain file exists at layout().ToolchainFile().
  EXPECT_FALSE(std::filesystem::exists(layout().ToolchainFile()));
  EXPECT_GE(invalidations_.load(), 1);
}

TEST_F(ToolchainInstall, UnknownCoreFailsAtInstallCoreKeepingTheCLIInTheManifest) {
  // The index offers only core 2.0.0 with one tool, so version 3.0.7 cannot be found. The CLI
  // installed before that stays recorded in the manifest.
  ServeIndex({{"2.0.0", 1}});
  const auto done = Finish(Start()->ID());
  ASSERT_EQ(done.State, "failed") << Dump(done);
  EXPECT_EQ(done.Err->code(), "CORE_NOT_FOUND");
  EXPECT_EQ(done.Err->step(), "install_core");
  const auto manifest = toolchain::readManifest(layout());
  EXPECT_EQ(manifest.ArduinoCLIVersion, "1.5.1");
  EXPECT_EQ(manifest.ESP32CoreVersion, "");
  EXPECT_FALSE(manifest.SmokeTestOK);
}

TEST_F(ToolchainInstall, FailingTestCompileGivesSixMaskedLines) {
  // An earlier run's verdict stays on disk when this run fails.
  toolchain::ToolchainManifest earlier;
  earlier.SmokeTestOK = true;
  ASSERT_TRUE(toolchain::writeManifest(layout(), earlier).ok());
  const std::string home = layout().Root.string();
  // The compile exits with 1 after printing a progress line, an error line containing the data
  // root, seven repeated notes, and a final line containing the data root. This checks filtering,
  // the six-line tail and masking together.
  Scenario(R"({"rules": [{"command": "compile", "exit": 1, "steps": [
      {"write": "Compiling sketch...\n"},
      {"write": )" +
           toolchain::cli_double::Quoted(home + "/sketch.ino:1: error: boom\n") + R"(},
      {"write": "note: context\n", "repeat": 7},
      {"write": )" +
           toolchain::cli_double::Quoted("exit in " + home + "\n") + R"(}]}]})");
  const auto done = Finish(Start()->ID());
  ASSERT_EQ(done.State, "failed") << Dump(done);
  EXPECT_EQ(done.Err->code(), "TOOLCHAIN_SMOKE_TEST_FAILED");
  EXPECT_EQ(done.Err->message(),
            "Kompilasi uji ESP32 gagal. Coba \"Coba Instal Lagi\"; bila tetap gagal, periksa "
            "antivirus.");
  EXPECT_EQ(done.Err->step(), "smoke_test");
  // The last six output lines are five notes plus "exit in ~", with the data root masked.
  EXPECT_EQ(done.Err->detail(),
            "note: context\nnote: context\nnote: context\nnote: context\nnote: context\nexit in ~");
  // The filter logs the error line only, masked.
  EXPECT_TRUE(HasLine(done, "~/sketch.ino:1: error: boom"));
  EXPECT_FALSE(HasLine(done, "Compiling sketch"));
  EXPECT_FALSE(HasLine(done, "note: context"));
  EXPECT_FALSE(std::filesystem::exists(layout().Builds / "smoke"));
  const auto manifest = toolchain::readManifest(layout());
  EXPECT_TRUE(manifest.SmokeTestOK);
  EXPECT_EQ(manifest.ESP32CoreVersion, "3.0.7");
}

TEST_F(ToolchainInstall, TestCompileFolderThatCannotBeMade) {
  // A file where the builds folder should be.
  std::filesystem::remove_all(layout().Builds);
  WriteFile(layout().Builds, "in the way");
  const auto done = Finish(Start()->ID());
  ASSERT_EQ(done.State, "failed") << Dump(done);
  EXPECT_EQ(done.Err->code(), "TOOLCHAIN_SMOKE_TEST_FAILED");
  EXPECT_EQ(done.Err->message(), "Folder kompilasi uji tidak dapat dibuat.");
  EXPECT_EQ(done.Err->step(), "smoke_test");
  EXPECT_THAT(done.Err->detail(), HasSubstr("smoke"));
}

TEST_F(ToolchainInstall, LongTestCompileClimbsTo97ThenCancelKillsIt) {
  // A 10 ms tick with a compile that never ends lets the test watch the ticker move progress
  // through the smoke_test step.
  options_.smokeTick = 10ms;
  Scenario(R"({"rules": [{"command": "compile", "steps": [{"hang": true}]}]})");
  const auto op = Start();
  std::vector<int> seen;
  ASSERT_TRUE(kavrolab::testing::WaitUntil(
      [&] {
        const auto now = op->Get();
        // Records a value only when it changes, so the list can be checked as strictly rising up
        // to the cap of 97.
        if (now.Step == "smoke_test" && (seen.empty() || seen.back() != now.Progress)) {
          seen.push_back(now.Progress);
        }
        return now.Progress == 97;
      },
      kLong));
  EXPECT_EQ(op->Get().Message, "Menjalankan kompilasi uji…");
  EXPECT_THAT(seen, Not(::testing::IsEmpty()));
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1], seen[i]);
  }
  // The ticker keeps running but the progress stays.
  EXPECT_FALSE(kavrolab::testing::WaitUntil([&] { return op->Get().Progress != 97; }, 100ms));

  // Cancel must end the hanging compile and remove the smoke folder.
  ASSERT_TRUE(registry_.Cancel(op->ID()).has_value());
  const auto done = Finish(op->ID());
  EXPECT_EQ(done.State, "cancelled") << Dump(done);
  EXPECT_EQ(done.Message, "Dibatalkan.");
  EXPECT_FALSE(std::filesystem::exists(layout().Builds / "smoke"));
  // The read hold is released: an exclusive hold is had at once.
  auto exclusive = manager_->LockExclusive();
  EXPECT_TRUE(exclusive.owns_lock());
}

TEST_F(ToolchainInstall, TestCompileTimeLimitIsAFailure) {
  // Long enough for the stand-in to print its line on a loaded machine.
  options_.smokeTimeout = 2s;
  Scenario(R"({"rules": [{"command": "compile", "steps": [
      {"write": "still compiling\n"}, {"hang": true}]}]})");
  const auto done = Finish(Start()->ID());
  ASSERT_EQ(done.State, "failed") << Dump(done);
  EXPECT_EQ(done.Err->code(), "TOOLCHAIN_SMOKE_TEST_FAILED");
  EXPECT_EQ(done.Err->detail(), "still compiling");
}

TEST_F(ToolchainInstall, CancelDuringCoreInstallKeepsDownloadsAndSaysSo) {
  // Slowed install steps let the test cancel after the first tool has finished downloading but
  // before the core is in place.
  Scenario(R"({"install_step_ms": 200})");
  const auto op = Start();
  ASSERT_TRUE(kavrolab::testing::WaitUntil(
      [&] { return HasLine(op->Get(), "tool0@1.0 downloaded"); }, kLong));
  const int before = invalidations_.load();
  const auto cancelling = registry_.Cancel(op->ID());
  ASSERT_TRUE(cancelling.has_value());
  EXPECT_EQ(cancelling->State, "cancelling");
  const auto done = Finish(op->ID());
  EXPECT_EQ(done.State, "cancelled") << Dump(done);
  EXPECT_EQ(done.Message, "Dibatalkan.");
  EXPECT_EQ(done.Step, "install_core");
  ASSERT_FALSE(done.Logs.empty());
  EXPECT_EQ(done.Logs.back(),
            "Dibatalkan. Berkas yang sudah selesai diunduh disimpan untuk percobaan berikutnya.");
  // Cancelling must raise the invalidation count. Finished downloads stay on disk.
  EXPECT_GT(invalidations_.load(), before);
  EXPECT_FALSE(std::filesystem::is_empty(layout().Downloads));
}

}  // namespace
}  // namespace kavrolab::setup
