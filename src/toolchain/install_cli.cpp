// The Arduino CLI installation, step by step. Every failure is a coded error
// with the underlying text as detail; the download file never outlives the
// call, and the ".new" executable only outlives a failed rename.
#include "toolchain/install_cli.hpp"

#include <system_error>

#include "base/sha256.hpp"
#include "toolchain/checksum.hpp"
#include "toolchain/http_client.hpp"
#include "toolchain/version.hpp"

namespace kavrolab::toolchain {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStepChecksums = "download_checksums";
constexpr std::string_view kStepDownload = "download_cli";
constexpr std::string_view kStepExtract = "extract_cli";

// Copies the string_view code and message into owned strings for base::Error::Coded.
base::Error coded(std::string_view code, std::string_view message, std::string detail) {
  return base::Error::Coded(std::string(code), std::string(message), std::move(detail));
}

// Removes a file when it goes out of scope, whatever the way out.
class RemoveOnExit {
 public:
  // Removal errors are ignored, so a path that was never created is harmless. InstallCLI uses this
  // for the ".part" download, which is therefore removed on every return, success included.
  explicit RemoveOnExit(fs::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;

 private:
  fs::path path_;
};

// Trailing slashes are stripped so that "base/" and "base" both give "base/v1.2.3/" for version
// "1.2.3".
std::string releaseBase(std::string baseURL, std::string_view version) {
  while (!baseURL.empty() && baseURL.back() == '/') {
    baseURL.pop_back();
  }
  return baseURL + "/v" + std::string(version) + "/";
}

// An empty Progress makes every report a no-op.
void report(const Progress& progress, std::string_view step, std::string_view message,
            int percent) {
  if (progress) {
    progress(step, message, percent);
  }
}

// Turns download progress into "download_cli" reports from 5 to 30 percent;
// an unknown total reports nothing.
DownloadProgress downloadReports(const Progress& progress) {
  // The callback holds its own copy of progress. The percent maps bytes onto 5 to 30: with done 50
  // and total 100 the message says 50% and the reported value is 50*25/100+5 = 17. Skipping totals
  // below 1 also avoids a division by zero.
  return [progress](std::int64_t done, std::int64_t total) {
    if (total < 1) {
      return;
    }
    const auto pct = done * 100 / total;
    report(progress, kStepDownload, "Mengunduh Arduino CLI… " + std::to_string(pct) + "%",
           static_cast<int>(done * 25 / total + 5));
  };
}

base::Result<std::string> expectedDigest(const base::CancellationToken& token,
                                         const HttpClient& client, const std::string& url,
                                         const std::string& archiveName) {
  auto list = fetchSmall(token, client, url);
  if (!list.ok()) {
    return coded(kCodeChecksumDownloadFailed, "Daftar checksum Arduino CLI tidak dapat diunduh.",
                 list.error().Text());
  }
  auto digest = checksumFor(*list, archiveName);
  if (!digest) {
    return coded(kCodeChecksumMissing, "Checksum Arduino CLI untuk sistem ini tidak ditemukan.",
                 archiveName);
  }
  return *digest;
}

// Checks the downloaded archive and extracts the executable to `fresh`.
base::Status checkAndExtract(const fs::path& archive, const std::string& archiveName,
                             const std::string& expected, const fs::path& executable,
                             const fs::path& fresh, const Progress& progress,
                             std::uintmax_t limit) {
  // A hash that cannot be computed is compared as empty text instead of returning its own read
  // error.
  auto digest = base::FileSha256Hex(archive);
  const std::string got = digest.ok() ? *digest : std::string();
  if (got != expected) {
    return coded(kCodeChecksumMismatch,
                 "Berkas Arduino CLI yang diunduh rusak (checksum tidak cocok).",
                 "diharapkan " + expected + ", didapat " + got);
  }
  report(progress, kStepExtract, "Memasang Arduino CLI…", 32);
  const std::string name = executable.filename().string();
  // The extractor is chosen by the suffix of archiveName, so an override ending in ".zip" takes
  // the ZIP path on any system. Only the entry named like the executable is written to fresh,
  // bounded by limit.
  auto extracted = archiveName.ends_with(".zip") ? extractZipFile(archive, name, fresh, limit)
                                                 : extractTarGzFile(archive, name, fresh, limit);
  if (!extracted.ok()) {
    // A partly written ".new" file is removed, so only a failed rename in swapIn leaves it behind.
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return coded(kCodeCLIExtractFailed, "Arduino CLI tidak dapat diekstrak.",
                 extracted.error().Text());
  }
  return base::Ok();
}

// Puts the new executable in place of the old one.
base::Status swapIn(const fs::path& fresh, const fs::path& executable) {
  std::error_code ignored;
  // Sets owner rwx and read/execute for group and others before the rename; a failure to set them
  // is ignored.
  fs::permissions(fresh,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ignored);
  // Errors removing the old executable are ignored. If the rename then fails, fresh stays in place
  // and the error names both paths.
  fs::remove(executable, ignored);
  std::error_code ec;
  fs::rename(fresh, executable, ec);
  if (ec) {
    return coded(kCodeCLIInstallFailed, "Arduino CLI tidak dapat dipasang.",
                 "rename " + fresh.string() + " " + executable.string() + ": " + ec.message());
  }
  return base::Ok();
}

}  // namespace

// The platform suffix is fixed at compile time, e.g. version "1.2.3" on Windows gives
// "arduino-cli_1.2.3_Windows_64bit.zip".
std::string CLIArchiveName(std::string_view version) {
#if defined(_WIN32)
  constexpr std::string_view kSystem = "Windows_64bit.zip";
#elif defined(__aarch64__)
  constexpr std::string_view kSystem = "Linux_ARM64.tar.gz";
#else
  constexpr std::string_view kSystem = "Linux_64bit.tar.gz";
#endif
  return "arduino-cli_" + std::string(version) + "_" + std::string(kSystem);
}

base::Status InstallCLI(Manager& manager, const base::CancellationToken& token,
                        const Progress& progress, const InstallCLIOptions& options) {
  const std::string& version = manager.settings().CLIVersion;
  // When the probed version already equals the configured one, nothing is downloaded, and
  // WriteConfig's error comes back uncoded.
  if (auto status = manager.CLI(token); status.Installed && status.Version == version) {
    return manager.WriteConfig();
  }
  const HttpClient client = Client(options.timeout);
  const std::string archiveName =
      options.archiveName.empty() ? CLIArchiveName(version) : options.archiveName;
  const std::string base = releaseBase(manager.settings().CLIBaseURL, version);

  report(progress, kStepChecksums, "Mengunduh daftar checksum Arduino CLI…", 2);
  // The list URL is base + version + "-checksums.txt", e.g. ".../v1.2.3/1.2.3-checksums.txt". It
  // is fetched before the archive, so a missing entry fails without downloading the archive.
  auto expected = expectedDigest(token, client, base + version + "-checksums.txt", archiveName);
  if (!expected.ok()) {
    return expected.error();
  }

  const fs::path executable = manager.executable();
  // The download goes beside the executable, named after the archive with ".part" added.
  const fs::path part = executable.parent_path() / (archiveName + ".part");
  RemoveOnExit removePart(part);
  report(progress, kStepDownload, "Mengunduh Arduino CLI " + version + "…", 5);
  if (auto got = download(token, client, base + archiveName, part, downloadReports(progress));
      !got.ok()) {
    return coded(kCodeCLIDownloadFailed, "Arduino CLI tidak dapat diunduh.", got.error().Text());
  }

  // fresh is the executable's path plus ".new", so it sits in the same folder that the rename
  // targets.
  fs::path fresh = executable;
  fresh += ".new";
  KAVROLAB_RETURN_IF_ERROR(checkAndExtract(part, archiveName, *expected, executable, fresh,
                                           progress, options.extractLimit));
  KAVROLAB_RETURN_IF_ERROR(swapIn(fresh, executable));
  if (auto written = manager.WriteConfig(); !written.ok()) {
    return coded(kCodeConfigWriteFailed, "Konfigurasi Arduino CLI tidak dapat ditulis.",
                 written.error().Text());
  }
  // Probing again after the swap catches a file that was put in place but does not answer
  // "version" with a version.
  if (!manager.CLI(token).Installed) {
    return coded(
        kCodeCLIVerifyFailed,
        "Arduino CLI terpasang tetapi tidak dapat dijalankan (mungkin diblokir antivirus).",
        executable.string());
  }
  return base::Ok();
}

}  // namespace kavrolab::toolchain
