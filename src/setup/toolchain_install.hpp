// The toolchain install operation: one run brings the official library, the
// CLI configuration, the Arduino CLI, the ESP32 core and a passing test
// compile into place, step by step, and records what it verified in the
// toolchain manifest. It runs as a "toolchain" operation in the registry;
// every step reports its progress and log lines through the Op.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "base/text.hpp"
#include "libraries/official_library.hpp"
#include "ops/registry.hpp"
#include "toolchain/install_cli.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::setup {

inline constexpr std::string_view kOperationKind = "toolchain";
inline constexpr std::string_view kOperationPrefix = "tc_";

// The platform the install brings in and the board the test compile is for.
inline constexpr std::string_view kESP32Platform = "esp32:esp32";
inline constexpr std::string_view kSmokeFQBN = "esp32:esp32:esp32";

// How often the test compile's progress climbs, and how long it may run.
inline constexpr std::chrono::seconds kSmokeTickInterval{4};
inline constexpr std::chrono::minutes kSmokeTestTimeout{20};
// The progress the ticker starts from and stops at.
inline constexpr int kSmokeStartPercent = 91;
inline constexpr int kSmokeLastPercent = 97;
// How many lines of a failed test compile's output the error carries.
inline constexpr int kSmokeDetailLines = 6;

inline constexpr std::string_view kCodeLibraryCopyFailed = "BUNDLED_LIBRARY_COPY_FAILED";
inline constexpr std::string_view kCodeSmokeTestFailed = "TOOLCHAIN_SMOKE_TEST_FAILED";
inline constexpr std::string_view kCodeManifestWriteFailed = "TC_MANIFEST_WRITE_FAILED";

inline constexpr std::string_view kStepPrepare = "prepare";
inline constexpr std::string_view kStepConfig = "config";
inline constexpr std::string_view kStepDownloadCLI = "download_cli";
inline constexpr std::string_view kStepVerifyCLI = "verify_cli";
inline constexpr std::string_view kStepIndex = "index";
inline constexpr std::string_view kStepInstallCore = "install_core";
inline constexpr std::string_view kStepSmokeTest = "smoke_test";
inline constexpr std::string_view kStepManifest = "manifest";

// The test sketch "firmware.ino": 168 bytes, one LED blink over the
// official library's header, so that the compile also proves the library.
inline constexpr std::string_view kSmokeSketch =
    "// Kompilasi uji Kavro Lab Local Agent\n"
    "#include <KavroLab.h>\n"
    "\n"
    "void setup() {\n"
    "  pinMode(2, OUTPUT);\n"
    "}\n"
    "\n"
    "void loop() {\n"
    "  digitalWrite(2, !digitalRead(2));\n"
    "  delay(500);\n"
    "}\n";

// What tests change; the defaults are the agent's.
struct InstallOptions {
  std::chrono::milliseconds smokeTick = kSmokeTickInterval;
  std::chrono::milliseconds smokeTimeout = kSmokeTestTimeout;
  toolchain::InstallCLIOptions cli{};
};

// What one install run works with. The manager and the library are the
// agent's shared objects; they must outlive the run.
struct InstallDeps {
  toolchain::Manager& Manager;
  libraries::OfficialLibrary& Library;
  base::HomeMask HomeMask;
  // Drops the cached status document; called on every way out of a run.
  std::function<void()> InvalidateStatus;
  InstallOptions Options{};
};

// A line for the operation's log (and the agent log).
using LogFunc = std::function<void(std::string_view line)>;

// The operation's log function: the home-masked line goes to the
// operation's log and to the agent log as "toolchain: <line>".
[[nodiscard]] LogFunc operationLog(ops::Op& op, const base::HomeMask& mask);

// The operation's work. Returns {"arduino_cli", "esp32_core"} on success;
// otherwise the coded error of the failing step (BUNDLED_LIBRARY_COPY_FAILED,
// TC_CONFIG_WRITE_FAILED, InstallCLI's TC_* codes, TC_CLI_VERIFY_FAILED,
// InstallPlatform's codes, TOOLCHAIN_SMOKE_TEST_FAILED,
// TC_MANIFEST_WRITE_FAILED), or the token's error once it has ended.
[[nodiscard]] ops::Outcome runToolchainInstall(const InstallDeps& deps,
                                               const base::CancellationToken& token, ops::Op& op);

// The test compile of kSmokeSketch for kSmokeFQBN under a shared hold of
// the install lock, with the progress ticker running beside it. Fails with
// TOOLCHAIN_SMOKE_TEST_FAILED (folder error, or the last output lines), or
// with the token's error once `token` has ended.
[[nodiscard]] ops::Outcome smokeTest(const InstallDeps& deps, const base::CancellationToken& token,
                                     ops::Op& op, const LogFunc& log);

// The operation failure of a failed toolchain routine: a coded error keeps
// its code and message; any other takes the fallback code and message and
// its text as detail. The step is `step`, the detail home-masked. None for
// success.
[[nodiscard]] std::optional<ops::Failure> toolchainErr(const base::Status& status,
                                                       std::string_view step,
                                                       std::string_view fallbackCode,
                                                       std::string_view fallbackMessage,
                                                       const base::HomeMask& mask);

// A progress report of InstallPlatform as the operation shows it: the index
// refresh becomes "index", anything else "install_core"; the percent (at
// most 100) is spread over 36..90.
struct MappedReport {
  std::string_view step;
  int percent;
  friend bool operator==(const MappedReport&, const MappedReport&) = default;
};
[[nodiscard]] MappedReport mapCoreReport(std::string_view step, int percent);

// Whether a line of the test compile's output goes to the log: the size
// summary lines and anything that mentions an error.
[[nodiscard]] bool smokeLineShown(std::string_view line);

// The detail of a failed test compile: its last kSmokeDetailLines lines,
// home-masked.
[[nodiscard]] std::string smokeFailureDetail(std::string_view output, const base::HomeMask& mask);

}  // namespace kavrolab::setup
