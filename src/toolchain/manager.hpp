// The Manager: the one object through which the agent runs the Arduino CLI.
// It knows where the executable and its configuration live, runs the CLI in
// three ways (the version probe, a captured run, a streamed run), writes the
// configuration, keeps the board-manager index URLs with their switch to
// mirrors, and holds the lock that keeps core and library installs apart
// from compiles and uploads. One Manager lives for the whole agent run and
// is shared by every handler; all members are safe to call from any thread.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "base/layout.hpp"
#include "base/text.hpp"
#include "settings/toolchain_settings.hpp"
#include "toolchain/boards.hpp"
#include "toolchain/libraries.hpp"
#include "toolchain/runner.hpp"

namespace kavrolab::toolchain {

inline constexpr std::string_view kCodeToolchainMissing = "TOOLCHAIN_MISSING";
inline constexpr std::string_view kMessageToolchainMissing = "Arduino CLI belum terpasang.";

// How long the version probe may take.
inline constexpr std::chrono::seconds kVersionProbeTimeout{20};

// Entries added to the agent's environment for every CLI run but the
// version probe.
inline constexpr std::pair<std::string_view, std::string_view> kFixedEnvironment[] = {
    {"ARDUINO_UPDATER_ENABLE_NOTIFICATION", "false"},
    {"ARDUINO_LOCALE", "en"},
    {"NO_COLOR", "1"},
};

// Result of the version probe.
struct CLIStatus {
  bool Installed = false;
  std::string Version;
  std::string Path;
};

// {"installed", "version" (left out when empty), "path" (left out when empty)}.
[[nodiscard]] boost::json::object CLIStatusJSON(const CLIStatus& status);

// The output of a CLI run and its error (none on success).
struct CLIResult {
  std::string output;
  base::Status status;
};

// Reports of long toolchain routines: step identifier, message, percent.
using Progress = std::function<void(std::string_view step, std::string_view message, int percent)>;

// A reader/writer lock in which a waiting writer keeps new readers out, so
// an install waiting for running compiles is not starved by new ones.
class InstallLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // How many exclusive holders are waiting (for tests and diagnostics).
  [[nodiscard]] int WaitingWriters();

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int readers_ = 0;
  int waitingWriters_ = 0;
  bool writer_ = false;
};

struct ManagerOptions {
  // How long output is still read after the CLI ends or is cancelled.
  std::chrono::milliseconds pipeCloseDelay = kPipeCloseDelay;
  // The system proxy to write into the configuration (on Windows the one
  // from the Internet Settings when no proxy variable is set); none when
  // unset or when it gives nothing.
  std::function<std::optional<std::string>()> systemProxy;
  // Masks the user's home folder in install output and error details.
  base::HomeMask homeMask;
};

class Manager {
 public:
  Manager(base::Layout layout, settings::ToolchainSettings settings, ManagerOptions options = {});
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  [[nodiscard]] const base::Layout& layout() const { return layout_; }
  [[nodiscard]] const settings::ToolchainSettings& settings() const { return settings_; }
  [[nodiscard]] std::filesystem::path executable() const { return layout_.CLIBinary(); }
  [[nodiscard]] std::filesystem::path configPath() const { return layout_.CLIConfig(); }

  // The version probe: "version --format json" without the configuration
  // and the fixed environment entries, limited to kVersionProbeTimeout. Not
  // installed (with the path) when the run fails or prints no version; all
  // empty when the executable is missing.
  [[nodiscard]] CLIStatus CLI(const base::CancellationToken& token) const;

  // Runs the CLI with the configuration and `args`, capturing standard
  // output and standard error apart; for commands whose JSON is parsed.
  // Errors: TOOLCHAIN_MISSING; the token's error when it ended; otherwise
  // "arduino-cli <args>: <process error>: <last 12 lines of stderr, or of
  // stdout when stderr is empty>". The output is returned in every case.
  [[nodiscard]] CLIResult Run(const base::CancellationToken& token,
                              const std::vector<std::string>& args) const;

  // Runs the CLI with the configuration and `args`, merging its output and
  // handing each line to `onLine` (may be empty) as it arrives, on a reader
  // thread. Returns the captured text (about 4 MiB at most) and the error:
  // TOOLCHAIN_MISSING, the token's error when it ended, or the process error
  // for the caller to classify from the text.
  [[nodiscard]] CLIResult Stream(const base::CancellationToken& token, const LineCallback& onLine,
                                 const std::vector<std::string>& args) const;

  // Rewrites "arduino-cli.yaml" in full from the current URLs. Concurrent
  // calls are serialised; the last one writes the latest URLs.
  [[nodiscard]] base::Status WriteConfig();

  // Replaces `url` in the URL list by its mirror from the settings; false
  // when it has no mirror or is no longer in the list. The configuration
  // file changes at the next WriteConfig.
  bool useMirror(std::string_view url);

  // A copy of the index URLs currently written into the configuration.
  [[nodiscard]] std::vector<std::string> urls() const;

  // A shared hold of the install lock, for compiles, uploads and the test
  // compile; the returned function releases it (later calls do nothing).
  // Not re-entrant: a holder that asks again while an install waits, or
  // asks for the exclusive hold, deadlocks.
  [[nodiscard]] std::function<void()> ReadLock();

  // The exclusive hold of the install lock, for core and library installs:
  // waits for the shared holders to leave and keeps new ones out.
  [[nodiscard]] std::unique_lock<InstallLock> LockExclusive();

  // Platforms and boards (boards.cpp). Run errors come back unchanged but
  // for Details, which turns a missing board or core into FQBN_UNAVAILABLE.
  [[nodiscard]] base::Result<BoardDetails> Details(const base::CancellationToken& token,
                                                   std::string_view fqbn) const;
  [[nodiscard]] base::Result<std::vector<DetectedPort>> BoardList(
      const base::CancellationToken& token) const;
  [[nodiscard]] base::Result<std::vector<InstalledBoard>> ListAll(
      const base::CancellationToken& token) const;
  [[nodiscard]] base::Result<std::vector<Platform>> InstalledPlatforms(
      const base::CancellationToken& token) const;
  // The installed version of platform `id`; empty when not installed or
  // when the CLI cannot tell.
  [[nodiscard]] std::string PlatformInstalled(const base::CancellationToken& token,
                                              std::string_view id) const;
  // The on-disk look of platforms.hpp, for this Manager's data folder.
  [[nodiscard]] std::filesystem::path PlatformDir(std::string_view id) const;
  [[nodiscard]] std::vector<std::string> InstalledVersionsOnDisk(std::string_view id) const;

  // Libraries (libraries.cpp). InstallLibrary holds the install lock and
  // fails with LIBRARY_INVALID, LIBRARY_NOT_FOUND or LIBRARY_INSTALL_FAILED;
  // UpdateLibraryIndex with LIBRARY_INDEX_UPDATE_FAILED; a cancelled run
  // returns the token's error.
  [[nodiscard]] base::Result<std::vector<Library>> InstalledLibraries(
      const base::CancellationToken& token, std::string_view fqbn) const;
  [[nodiscard]] base::Status UpdateLibraryIndex(const base::CancellationToken& token,
                                                const LineCallback& onLine);
  [[nodiscard]] base::Status InstallLibrary(const base::CancellationToken& token,
                                            std::string_view name, std::string_view version,
                                            const LineCallback& onLine);

  // Core installation (cores.cpp). InstallPlatform holds the install lock;
  // both callbacks are required. Errors: CORE_NOT_FOUND, DISK_FULL,
  // CORE_CHECKSUM_MISMATCH, TC_CORE_INSTALL_FAILED, or the token's error.
  [[nodiscard]] base::Status InstallPlatform(const base::CancellationToken& token,
                                             std::string_view id, std::string_view version,
                                             const Progress& progress, const LineCallback& onLine);
  // Refreshes the board-manager indexes, switching failed index URLs to
  // their mirrors once. Errors: INDEX_UPDATE_FAILED, the configuration
  // write's, or the token's.
  [[nodiscard]] base::Status UpdateIndex(const base::CancellationToken& token,
                                         const LineCallback& onLine);
  // Adds an index URL to the configuration unless it (or its mirror twin)
  // is already there.
  [[nodiscard]] base::Status AddAdditionalURL(std::string_view url);
  // How many tools the cached indexes list for the platform release; 0
  // when unknown.
  [[nodiscard]] int countTools(std::string_view vendor, std::string_view architecture,
                               std::string_view version) const;

 private:
  [[nodiscard]] Invocation invocation(const std::vector<std::string>& args) const;

  const base::Layout layout_;
  const settings::ToolchainSettings settings_;
  const ManagerOptions options_;
  InstallLock writeMu_;
  mutable std::mutex stateMu_;  // guards urls_ only; never held over a run or a write
  std::vector<std::string> urls_;
  std::mutex configMu_;  // one configuration writer at a time
};

}  // namespace kavrolab::toolchain
