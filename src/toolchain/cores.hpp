// The pieces of a core (board platform) install that do not need a running
// CLI: the coded errors, the reading of a failed install's output, and the
// percentage the install reports. The Manager members that run the install
// and refresh the indexes are in manager.hpp.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::toolchain {

inline constexpr std::string_view kCodeCoreNotFound = "CORE_NOT_FOUND";
inline constexpr std::string_view kCodeDiskFull = "DISK_FULL";
inline constexpr std::string_view kCodeCoreChecksumMismatch = "CORE_CHECKSUM_MISMATCH";
inline constexpr std::string_view kCodeCoreInstallFailed = "TC_CORE_INSTALL_FAILED";
inline constexpr std::string_view kCodeIndexUpdateFailed = "INDEX_UPDATE_FAILED";

// Progress steps of InstallPlatform.
inline constexpr std::string_view kStepCoreReady = "core_ready";
inline constexpr std::string_view kStepUpdateIndex = "update_index";
inline constexpr std::string_view kStepCoreInstall = "core_install";

// The coded error of a failed "core install" of `ref`, by the first rule
// its lower-cased output meets: "not found" with "platform", "no space
// left", "checksum", anything else. `maskedOutput` is the same output with
// the home folder masked, used where the detail is masked.
[[nodiscard]] base::Error ClassifyCoreInstall(std::string_view ref, std::string_view output,
                                              std::string_view maskedOutput);

// The error of an install the CLI reported done but does not list.
[[nodiscard]] base::Error CoreNotDetected(std::string_view ref, std::string_view maskedOutput);

// count / total * 93 + 5, truncated; not capped at 100.
[[nodiscard]] int CoreInstallPercent(int count, int total);

}  // namespace kavrolab::toolchain
