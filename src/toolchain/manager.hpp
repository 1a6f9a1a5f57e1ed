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

#include "toolchain/settings.hpp"
#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "base/layout.hpp"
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
};

class Manager {
 public:
  Manager(base::Layout layout, Settings settings, ManagerOptions options = {});
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  [[nodiscard]] const base::Layout& layout() const { return layout_; }
  [[nodiscard]] const Settings& settings() const { return settings_; }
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

 private:
  [[nodiscard]] Invocation invocation(const std::vector<std::string>& args) const;

  const base::Layout layout_;
  const Settings settings_;
  const ManagerOptions options_;
  InstallLock writeMu_;
  mutable std::mutex stateMu_;  // guards urls_ only; never held over a run or a write
  std::vector<std::string> urls_;
  std::mutex configMu_;  // one configuration writer at a time
};

}  // namespace kavrolab::toolchain
