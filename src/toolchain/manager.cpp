/*
 * Runs the configured Arduino CLI executable and guards concurrent use of it. invocation builds
 * every call: "--config-file" and its path come first, then the caller's arguments, with a fixed
 * environment added. Run captures the output and turns a failure into an error quoting the last
 * lines, while Stream hands lines to a callback as they come. CLI probes the executable with a
 * time-limited "version" call that gets no config file. InstallLock is a reader/writer lock that
 * favours writers, which Manager exposes as ReadLock and LockExclusive; urls_ is a copy of the
 * additional URLs, guarded by stateMu_, whose entries useMirror can replace.
 */
#include "toolchain/manager.hpp"

#include <atomic>
#include <memory>
#include <system_error>

#include "base/format.hpp"
#include "base/last_lines.hpp"
#include "base/text.hpp"

namespace kavrolab::toolchain {
namespace {

base::Error toolchainMissing() {
  return base::Error::Coded(std::string(kCodeToolchainMissing),
                            std::string(kMessageToolchainMissing));
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) {
      out += ' ';
    }
    out += arg;
  }
  return out;
}

// Returns "" for unparsable output, a non-object, or a missing or non-string "VersionString"; CLI
// treats "" as not installed.
std::string versionString(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value doc = boost::json::parse(json, ec);
  if (ec || !doc.is_object()) {
    return {};
  }
  const auto* version = doc.as_object().if_contains("VersionString");
  if (version == nullptr || !version->is_string()) {
    return {};
  }
  return std::string(version->as_string());
}

}  // namespace

boost::json::object CLIStatusJSON(const CLIStatus& status) {
  boost::json::object out;
  out["installed"] = status.Installed;
  if (!status.Version.empty()) {
    out["version"] = status.Version;
  }
  if (!status.Path.empty()) {
    out["path"] = status.Path;
  }
  return out;
}

// A writer counts itself as waiting before it blocks, so lock_shared stops admitting new readers
// and a steady stream of readers cannot starve it.
void InstallLock::lock() {
  std::unique_lock hold(mu_);
  ++waitingWriters_;
  changed_.wait(hold, [this] { return !writer_ && readers_ == 0; });
  --waitingWriters_;
  writer_ = true;
}

// Notifies after releasing mu_, waking both the readers and the writers that wait on changed_.
void InstallLock::unlock() {
  {
    const std::lock_guard hold(mu_);
    writer_ = false;
  }
  changed_.notify_all();
}

void InstallLock::lock_shared() {
  std::unique_lock hold(mu_);
  changed_.wait(hold, [this] { return !writer_ && waitingWriters_ == 0; });
  ++readers_;
}

void InstallLock::unlock_shared() {
  bool last = false;
  {
    const std::lock_guard hold(mu_);
    last = --readers_ == 0;
  }
  // Only the last reader notifies, because only then can a waiting writer's condition hold.
  if (last) {
    changed_.notify_all();
  }
}

int InstallLock::WaitingWriters() {
  const std::lock_guard hold(mu_);
  return waitingWriters_;
}

Manager::Manager(base::Layout layout, settings::ToolchainSettings settings, ManagerOptions options)
    : layout_(std::move(layout)),
      settings_(std::move(settings)),
      options_(std::move(options)),
      urls_(settings_.AdditionalURLs) {}

Invocation Manager::invocation(const std::vector<std::string>& args) const {
  Invocation run;
  run.program = executable();
  run.args = {"--config-file", configPath().string()};
  run.args.insert(run.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : kFixedEnvironment) {
    run.env.emplace_back(name, value);
  }
  run.pipeCloseDelay = options_.pipeCloseDelay;
  return run;
}

CLIStatus Manager::CLI(const base::CancellationToken& token) const {
  const std::filesystem::path path = executable();
  if (!fileExists(path)) {
    return {};
  }
  // The probe is cancelled by either the token or kVersionProbeTimeout and reads stdout only.
  const base::CancellationSource limit(token, kVersionProbeTimeout);
  Invocation probe;
  probe.program = path;
  probe.args = {"version", "--format", "json"};
  probe.pipeCloseDelay = options_.pipeCloseDelay;
  const CapturedRun run = RunCaptured(limit.Token(), probe, /*stdoutOnly=*/true);
  CLIStatus status;
  status.Path = path.string();
  // Path is filled even when the probe fails, so the caller learns where the file is while
  // Installed stays false.
  if (!run.status.ok()) {
    return status;
  }
  status.Version = versionString(run.out);
  status.Installed = !status.Version.empty();
  return status;
}

CLIResult Manager::Run(const base::CancellationToken& token,
                       const std::vector<std::string>& args) const {
  if (!fileExists(executable())) {
    return {{}, toolchainMissing()};
  }
  CapturedRun run = RunCaptured(token, invocation(args));
  if (run.status.ok()) {
    return {std::move(run.out), base::Ok()};
  }
  // Cancellation is reported as the token's error, not as the CLI's text.
  if (token.Done()) {
    return {std::move(run.out), token.Err()};
  }
  // Trimmed stderr is preferred, with stdout used when stderr is blank; the error quotes its last
  // 12 lines.
  std::string_view taken = base::TrimSpace(run.err);
  if (taken.empty()) {
    taken = base::TrimSpace(run.out);
  }
  std::string text = base::Format("arduino-cli %s: %v: %s", joinArgs(args), run.status.error(),
                                  base::lastLines(taken, 12));
  return {std::move(run.out), base::Error(std::move(text))};
}

CLIResult Manager::Stream(const base::CancellationToken& token, const LineCallback& onLine,
                          const std::vector<std::string>& args) const {
  if (!fileExists(executable())) {
    return {{}, toolchainMissing()};
  }
  StreamedRun run = RunStreamed(token, invocation(args), onLine);
  return {std::move(run.output), std::move(run.status)};
}

// Replaces the first entry equal to url with its mirror. Returns false when no mirror is
// configured or url is no longer in the list, e.g. because it was already replaced.
bool Manager::useMirror(std::string_view url) {
  const auto mirror = settings_.Mirrors.find(std::string(url));
  if (mirror == settings_.Mirrors.end()) {
    return false;
  }
  const std::lock_guard hold(stateMu_);
  for (auto& entry : urls_) {
    if (entry == url) {
      entry = mirror->second;
      return true;
    }
  }
  return false;
}

std::vector<std::string> Manager::urls() const {
  const std::lock_guard hold(stateMu_);
  return urls_;
}

std::function<void()> Manager::ReadLock() {
  writeMu_.lock_shared();
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The shared atomic flag makes the returned function release the shared lock once; later calls,
  // including calls through copies, do nothing.
  return [this, released] {
    if (!released->exchange(true)) {
      writeMu_.unlock_shared();
    }
  };
}

// Blocks until no writer holds the lock and no reader is active.
std::unique_lock<InstallLock> Manager::LockExclusive() {
  return std::unique_lock(writeMu_);
}

}  // namespace kavrolab::toolchain
