// Installation of the Arduino CLI: download the release archive for this
// system, check it against the release's SHA-256 list, extract the
// executable beside the old one, swap it in, rewrite the configuration and
// prove that the new executable runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "toolchain/archive.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::toolchain {

inline constexpr std::chrono::minutes kInstallCLITimeout{30};

inline constexpr std::string_view kCodeChecksumDownloadFailed = "TC_CHECKSUM_DOWNLOAD_FAILED";
inline constexpr std::string_view kCodeChecksumMissing = "TC_CHECKSUM_MISSING";
inline constexpr std::string_view kCodeCLIDownloadFailed = "TC_CLI_DOWNLOAD_FAILED";
inline constexpr std::string_view kCodeChecksumMismatch = "TC_CHECKSUM_MISMATCH";
inline constexpr std::string_view kCodeCLIExtractFailed = "TC_CLI_EXTRACT_FAILED";
inline constexpr std::string_view kCodeCLIInstallFailed = "TC_CLI_INSTALL_FAILED";
inline constexpr std::string_view kCodeConfigWriteFailed = "TC_CONFIG_WRITE_FAILED";
inline constexpr std::string_view kCodeCLIVerifyFailed = "TC_CLI_VERIFY_FAILED";

// The release archive of `version` for the system the agent runs on, e.g.
// "arduino-cli_1.5.1_Linux_64bit.tar.gz".
[[nodiscard]] std::string CLIArchiveName(std::string_view version);

// What tests change; the defaults are the agent's.
struct InstallCLIOptions {
  std::chrono::milliseconds timeout = kInstallCLITimeout;
  std::uintmax_t extractLimit = kMaxExtractedSize;
  // Overrides the archive name (to exercise the ZIP path on Linux).
  std::string archiveName;
};

// Brings the configured CLI version into the CLI folder. Skips the download
// when that version already answers the probe (then only the configuration
// is written and its plain error returned). Errors are coded TC_* errors
// whose detail is the underlying text; a cancellation shows as the token's
// error inside the coded error of the step it stopped.
[[nodiscard]] base::Status InstallCLI(Manager& manager, const base::CancellationToken& token,
                                      const Progress& progress,
                                      const InstallCLIOptions& options = {});

}  // namespace kavrolab::toolchain
