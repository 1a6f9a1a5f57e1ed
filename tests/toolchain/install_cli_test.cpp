// The Arduino CLI installation end to end: the stand-in CLI packed as the
// release archive, served with its checksum list by the local file server.
#include "toolchain/install_cli.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/sha256.hpp"
#include "settings/settings.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/archive_builder.hpp"
#include "toolchain/cli_double_fixture.hpp"

namespace kavrolab::toolchain {
namespace {

using settings::ToolchainSettings;

using namespace std::chrono_literals;
using kavrolab::testing::Fault;
using kavrolab::testing::FileServer;
using kavrolab::testing::ReadFile;
using kavrolab::testing::WaitUntil;
using kavrolab::testing::WriteFile;
using testing::ArchiveEntry;
using testing::ArchiveFormat;
using testing::WriteArchive;

// The served paths /v1.5.1/ and 1.5.1-checksums.txt are written out by hand, so they must change
// together with this value.
constexpr std::string_view kVersion = "1.5.1";

// One progress callback. The defaulted == lets a whole sequence of steps be compared at once.
struct Step {
  std::string step;
  std::string message;
  int percent;
  bool operator==(const Step&) const = default;
};

// FileSha256Hex hashes a file, so the bytes go to scratch first, and the result is dereferenced on
// the assumption that hashing succeeds.
std::string sha256Of(const std::string& bytes, const std::filesystem::path& scratch) {
  WriteFile(scratch, bytes);
  return *base::FileSha256Hex(scratch);
}

class InstallCLITest : public ::testing::Test {
 protected:
  InstallCLITest() {
    settings_.CLIVersion = kVersion;
    // The base ends in "//" while files are served at /v1.5.1/..., so downloads succeed only if
    // the joined URL still reaches those paths.
    settings_.CLIBaseURL = server_.BaseURL() + "//";
    // Packing the double's own bytes as arduino-cli makes the installed binary runnable, so
    // verification can ask it for its version.
    tool_ = ReadFile(cli_double::kDoublePath);
  }

  [[nodiscard]] std::string archiveName() const { return CLIArchiveName(kVersion); }
  [[nodiscard]] std::string archivePath() const { return "/v1.5.1/" + archiveName(); }
  [[nodiscard]] std::string listPath() const { return "/v1.5.1/1.5.1-checksums.txt"; }
  [[nodiscard]] const base::Layout& layout() const { return folder_.layout(); }
  [[nodiscard]] std::filesystem::path exe() const { return layout().CLIBinary(); }

  // Serves `entries` as the release archive and a checksum list naming it.
  std::string Serve(const std::vector<ArchiveEntry>& entries, Fault fault = Fault::kNone,
                    ArchiveFormat format = ArchiveFormat::kTarGz) {
    // The list puts a decoy line for another archive before the real one, so the installer must
    // look the digest up by name.
    const auto file = folder_.path("release");
    WriteArchive(file, format, entries);
    std::string bytes = ReadFile(file);
    const std::string digest = *base::FileSha256Hex(file);
    server_.Put(archivePath(), bytes, fault);
    server_.Put(listPath(), "0000  arduino-cli_1.5.1_Windows_64bit.zip\n" + digest + "  " +
                                archiveName() + "\n");
    return digest;
  }
  std::string ServeTool(Fault fault = Fault::kNone) {
    // LICENSE comes first, so extraction has to search past other entries.
    return Serve({{"LICENSE.txt", "license"}, {"arduino-cli", tool_}}, fault);
  }

  base::Status Install(const InstallCLIOptions& options = {},
                       const base::CancellationToken& token = {}) {
    // A fresh Manager is built on every call, so it sees the current folder. steps_ keeps growing
    // across calls within one test.
    Manager manager(layout(), settings_);
    return InstallCLI(
        manager, token,
        [this](std::string_view step, std::string_view message, int percent) {
          steps_.push_back({std::string(step), std::string(message), percent});
        },
        options);
  }

  void ExpectCoded(const base::Status& status, std::string_view code, const std::string& detail) {
    // An ASSERT inside a void helper leaves only the helper, so the caller's later checks still
    // run.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), code) << status.error().Text();
    EXPECT_EQ(status.error().detail(), detail);
  }

  // No download or half-extracted file is left in the CLI folder.
  void ExpectNoLeftovers() {
    // Names ending in .part (the download) and .new (the extracted binary) are the installer's
    // temporary files.
    for (const auto& entry : std::filesystem::directory_iterator(layout().CLI)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".part")) << name;
      EXPECT_FALSE(name.ends_with(".new")) << name;
    }
  }

  FileServer server_;
  cli_double::CLIDoubleFolder folder_;
  ToolchainSettings settings_;
  std::string tool_;
  std::vector<Step> steps_;
};

TEST_F(InstallCLITest, InstallsVerifiesAndWritesTheConfiguration) {
  ServeTool();
  auto status = Install();
  ASSERT_TRUE(status.ok()) << status.error().Text();

  EXPECT_EQ(ReadFile(exe()), tool_);
  Manager manager(layout(), settings_);
  // Running the installed double reports the default 1.5.1.
  EXPECT_EQ(manager.CLI({}).Version, "1.5.1");
  EXPECT_TRUE(std::filesystem::exists(layout().CLIConfig()));
  ExpectNoLeftovers();
  // The list is fetched at 2%, the download starts at 5%, the download reaches 100% at 30%, and
  // extraction runs at 32%. Reports in between depend on timing, so only the ends are checked.
  ASSERT_GE(steps_.size(), 4u);
  EXPECT_EQ(steps_.front(),
            (Step{"download_checksums", "Mengunduh daftar checksum Arduino CLI…", 2}));
  EXPECT_EQ(steps_[1], (Step{"download_cli", "Mengunduh Arduino CLI 1.5.1…", 5}));
  EXPECT_EQ(steps_[steps_.size() - 2], (Step{"download_cli", "Mengunduh Arduino CLI… 100%", 30}));
  EXPECT_EQ(steps_.back(), (Step{"extract_cli", "Memasang Arduino CLI…", 32}));
  EXPECT_EQ(server_.LastUserAgent(archivePath()), "KavroLab-Agent");
}

TEST_F(InstallCLITest, ReplacesAnOlderVersion) {
  folder_.Install();
  // The installed double now reports 1.0.0, which differs from the wanted version, so one download
  // replaces it. The file left at exe() is no longer a symlink.
  folder_.Scenario(R"({"version": "1.0.0"})");
  ServeTool();
  ASSERT_TRUE(Install().ok());
  EXPECT_FALSE(std::filesystem::is_symlink(exe())) << "the old executable was swapped out";
  EXPECT_EQ(server_.Hits(archivePath()), 1);
}

TEST_F(InstallCLITest, RightVersionOnlyRewritesTheConfiguration) {
  // The installed double already reports 1.5.1, so nothing is fetched and no progress is sent, yet
  // the configuration is still written.
  folder_.Install();
  ServeTool();
  ASSERT_TRUE(Install().ok());
  EXPECT_EQ(server_.Hits(listPath()), 0);
  EXPECT_EQ(server_.Hits(archivePath()), 0);
  EXPECT_TRUE(std::filesystem::exists(layout().CLIConfig()));
  EXPECT_TRUE(steps_.empty());
}

TEST_F(InstallCLITest, UnknownLengthReportsOnlyTheStartOfTheDownload) {
  // Without a length there are no percent updates, leaving exactly three steps.
  ServeTool(Fault::kNoContentLength);
  ASSERT_TRUE(Install().ok());
  const std::vector<Step> want = {
      {"download_checksums", "Mengunduh daftar checksum Arduino CLI…", 2},
      {"download_cli", "Mengunduh Arduino CLI 1.5.1…", 5},
      {"extract_cli", "Memasang Arduino CLI…", 32},
  };
  EXPECT_EQ(steps_, want);
}

TEST_F(InstallCLITest, LaterUpperCaseChecksumLineIsUsed) {
  const std::string digest = ServeTool();
  std::string upper = digest;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The all-f digest matches nothing. The later line, in upper-case hex after a CRLF, with a
  // single space and no final newline, is the one used.
  server_.Put(listPath(),
              std::string(64, 'f') + "  " + archiveName() + "\r\n" + upper + " " + archiveName());
  auto status = Install();
  EXPECT_TRUE(status.ok()) << status.error().Text();
}

TEST_F(InstallCLITest, ChecksumListFailures) {
  ServeTool();
  server_.Put(listPath(), "", Fault::kNotFound);
  // A 404 on the list gives fetchSmall's bare "HTTP 404".
  ExpectCoded(Install(), kCodeChecksumDownloadFailed, "HTTP 404");

  server_.Put(listPath(), "abcd  arduino-cli_1.5.1_Windows_64bit.zip\n");
  // A list without this archive's name fails with that name as detail, before the archive is ever
  // requested.
  ExpectCoded(Install(), kCodeChecksumMissing, archiveName());
  EXPECT_EQ(server_.Hits(archivePath()), 0) << "nothing is downloaded without a checksum";
  EXPECT_FALSE(std::filesystem::exists(exe()));
}

TEST_F(InstallCLITest, DownloadFailuresLeaveNoPartFile) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.Port());
  ServeTool(Fault::kNotFound);
  // An archive 404 carries download's text with the host.
  ExpectCoded(Install(), kCodeCLIDownloadFailed, "HTTP 404 dari " + host);
  ExpectNoLeftovers();

  ServeTool(Fault::kTruncated);
  auto truncated = Install();
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().code(), kCodeCLIDownloadFailed);
  ExpectNoLeftovers();
  EXPECT_FALSE(std::filesystem::exists(exe()));
}

TEST_F(InstallCLITest, CancellingAStalledDownload) {
  ServeTool(Fault::kStall);
  base::CancellationSource source;
  std::thread canceller([&] {
    // The cancel waits for the archive request, so it lands during the stalled body, and the
    // detail is the token's text.
    WaitUntil([&] { return server_.Hits(archivePath()) == 1; });
    source.Cancel();
  });
  auto status = Install({}, source.Token());
  canceller.join();
  ExpectCoded(status, kCodeCLIDownloadFailed, "cancelled");
  ExpectNoLeftovers();
}

TEST_F(InstallCLITest, CorruptDownloadIsAMismatch) {
  const std::string digest = ServeTool();
  std::string bytes = ReadFile(folder_.path("release"));
  // The detail gives the expected digest then the actual one, so the actual digest is computed
  // from the same flipped bytes.
  bytes[bytes.size() / 2] ^= 0x55;
  server_.Put(archivePath(), bytes);
  const std::string got = sha256Of(bytes, folder_.path("scratch"));
  ExpectCoded(Install(), kCodeChecksumMismatch, "diharapkan " + digest + ", didapat " + got);
  ExpectNoLeftovers();
  EXPECT_FALSE(std::filesystem::exists(exe()));
}

TEST_F(InstallCLITest, ExtractionFailures) {
  struct Case {
    std::string name;
    std::vector<ArchiveEntry> entries;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"folder only",
       {{"arduino-cli/", "", ArchiveEntry::Type::kFolder}},
       "arduino-cli tidak ada di arsip"},
      {"other letter case", {{"Arduino-CLI", tool_}}, "arduino-cli tidak ada di arsip"},
      {"link",
       {{"arduino-cli", "", ArchiveEntry::Type::kSymlink, "/bin/sh"}},
       "arduino-cli tidak ada di arsip"},
      {"over the cap", {{"arduino-cli", std::string(4097, 'x')}}, "berkas terlalu besar"},
  };
  InstallCLIOptions options;
  // The cap is 4096 bytes, so the 4097-byte entry exceeds it by one. A folder, another letter case
  // and a link all count as no file.
  options.extractLimit = 4096;
  for (const auto& c : cases) {
    Serve(c.entries);
    ExpectCoded(Install(options), kCodeCLIExtractFailed, c.detail);
    ExpectNoLeftovers();
    EXPECT_FALSE(std::filesystem::exists(exe())) << c.name;
  }

  // Bytes that match their checksum but are no archive.
  const std::string junk = "not a gzip stream";
  server_.Put(archivePath(), junk);
  // The junk matches its digest, so the failure can only come from extraction.
  server_.Put(listPath(), sha256Of(junk, folder_.path("scratch")) + "  " + archiveName() + "\n");
  auto status = Install();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), kCodeCLIExtractFailed);
  ExpectNoLeftovers();
}

TEST_F(InstallCLITest, ZipReleasesAreExtractedToo) {
  InstallCLIOptions options;
  // With this .zip name the installer fetches that file, expects it in the list, and extracts it
  // as a zip.
  options.archiveName = "arduino-cli_1.5.1_Windows_64bit.zip";
  const auto file = folder_.path("release.zip");
  WriteArchive(file, ArchiveFormat::kZip, {{"arduino-cli", tool_}});
  server_.Put("/v1.5.1/" + options.archiveName, ReadFile(file));
  server_.Put(listPath(), *base::FileSha256Hex(file) + "  " + options.archiveName + "\n");
  auto status = Install(options);
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(ReadFile(exe()), tool_);
}

TEST_F(InstallCLITest, FailedRenameKeepsTheNewFile) {
  ServeTool();
  // A non-empty folder at the executable path makes the final rename fail. The extracted file
  // stays at exe + ".new" while the .part download is removed.
  std::filesystem::create_directories(exe() / "occupied");
  auto status = Install();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), kCodeCLIInstallFailed);
  EXPECT_EQ(ReadFile(exe().string() + ".new"), tool_);
  EXPECT_FALSE(std::filesystem::exists(layout().CLI / (archiveName() + ".part")));
}

TEST_F(InstallCLITest, ConfigurationWriteFailure) {
  ServeTool();
  // A folder at the configuration path makes the write fail after the executable is already in
  // place.
  std::filesystem::create_directories(layout().CLIConfig() / "occupied");
  auto status = Install();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), kCodeConfigWriteFailed);
  EXPECT_EQ(ReadFile(exe()), tool_) << "the new executable stays in place";
}

TEST_F(InstallCLITest, ExecutableThatPrintsNoVersionFailsVerification) {
  ServeTool();
  // The installed double prints non-JSON for version, so verification fails with the executable's
  // path as detail and leaves the file where it is.
  folder_.Scenario(R"({"rules": [{"command": "version", "steps": [{"write": "no json\n"}]}]})");
  ExpectCoded(Install(), kCodeCLIVerifyFailed, exe().string());
  EXPECT_EQ(ReadFile(exe()), tool_);
}

// --- "cli_base_url" in config.json ---

TEST(CLIBaseURLSettingTest, OnlyHTTPSOrLoopbackHTTPReplacesTheDefault) {
  const std::string fallback = settings::DefaultToolchainSettings().CLIBaseURL;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://mirror.example/releases", "https://mirror.example/releases"},
      {"http://127.0.0.1:8080/rel", "http://127.0.0.1:8080/rel"},
      {"http://localhost/rel", "http://localhost/rel"},
      {"http://LOCALHOST:9", "http://LOCALHOST:9"},
      {"", fallback},
      {"http://mirror.example/releases", fallback},
      {"http://127.0.0.1.evil.test/", fallback},
      {"http://localhost@evil.test/", fallback},
      {"http://localhost:80@evil.test/", fallback},
      {"ftp://127.0.0.1/", fallback},
      {"file:///tmp/x", fallback},
      {"https://", fallback},
  };
  for (const auto& [value, want] : cases) {
    // A fresh root per case means each load reads only that case's config.json.
    kavrolab::testing::TempDir tmp;
    auto layout = base::Resolve(tmp / "root");
    ASSERT_TRUE(layout.ok());
    WriteFile(layout->ConfigFile(), R"({"cli_base_url": )" + cli_double::Quoted(value) + "}");
    auto loaded = settings::LoadSettings(*layout, {});
    EXPECT_EQ(loaded.toolchain().CLIBaseURL, want) << value;
    EXPECT_EQ(loaded.config().CLIBaseURL, value) << "kept in the file as written";
  }
}

}  // namespace
}  // namespace kavrolab::toolchain
