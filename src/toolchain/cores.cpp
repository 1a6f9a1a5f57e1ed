// Core installation through the CLI: the install with its progress and
// failure classes, the index refresh with its switch to mirrors, and the
// list of index URLs in the configuration.
#include "toolchain/cores.hpp"

#include <algorithm>

#include "base/last_lines.hpp"
#include "base/text.hpp"
#include "toolchain/cli_patterns.hpp"
#include "toolchain/http_client.hpp"
#include "toolchain/index_files.hpp"
#include "toolchain/manager.hpp"
#include "toolchain/version.hpp"

namespace kavrolab::toolchain {
namespace {

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// "id" or "id@version".
std::string platformRef(std::string_view id, std::string_view version) {
  std::string ref(id);
  if (!version.empty()) {
    ref += '@';
    ref += version;
  }
  return ref;
}

// Counts the downloaded and installed lines of one install and turns them
// into progress reports. Lives on the reader thread of the install's run.
class InstallCounter {
 public:
  // total_ allows two lines per tool plus one more: with 3 tools the counter reports out of 7.
  InstallCounter(std::string ref, int tools, const Progress& progress)
      : ref_(std::move(ref)), tools_(tools), total_(2 * tools + 1), progress_(progress) {}

  // Only downloaded or installed lines count. With no tools counted (tools_ below 1) lines are
  // still counted but no progress is sent.
  void See(const std::string& cleanLine) {
    const bool installed = RE2::PartialMatch(cleanLine, Patterns().installed);
    if (!installed && !RE2::PartialMatch(cleanLine, Patterns().downloaded)) {
      return;
    }
    ++count_;
    if (tools_ < 1) {
      return;
    }
    // Example with total_ 7: the third matching line reports 3/7 at CoreInstallPercent(3, 7),
    // which is 44.
    const std::string message = std::string(installed ? "Memasang" : "Mengunduh") + " " + ref_ +
                                "\u2026 (" + std::to_string(count_) + "/" + std::to_string(total_) +
                                ")";
    progress_(kStepCoreInstall, message, CoreInstallPercent(count_, total_));
  }

 private:
  const std::string ref_;
  const int tools_;
  const int total_;
  // A reference to the caller's callback, so the counter must not outlive the Progress it was
  // built with; in InstallPlatform both live for one call.
  const Progress& progress_;
  int count_ = 0;
};

}  // namespace

// Rules are tried in order on the lower-cased output, so output naming both a full disk and a
// checksum is classed as DISK_FULL; each class keeps its own number of last output lines.
base::Error ClassifyCoreInstall(std::string_view ref, std::string_view output,
                                std::string_view maskedOutput) {
  const std::string text = base::ToLower(output);
  const std::string r(ref);
  if (contains(text, "not found") && contains(text, "platform")) {
    return base::Error::Coded(std::string(kCodeCoreNotFound),
                              "Core " + r + " tidak ditemukan di indeks Boards Manager.",
                              base::lastLines(output, 6));
  }
  if (contains(text, "no space left")) {
    return base::Error::Coded(std::string(kCodeDiskFull),
                              "Ruang disk tidak cukup untuk memasang core (butuh \u00b14 GB).",
                              base::lastLines(output, 4));
  }
  if (contains(text, "checksum")) {
    return base::Error::Coded(std::string(kCodeCoreChecksumMismatch),
                              "Berkas core yang diunduh rusak. Coba lagi.",
                              base::lastLines(output, 6));
  }
  return base::Error::Coded(
      std::string(kCodeCoreInstallFailed),
      "Core " + r + " gagal dipasang. Periksa koneksi internet lalu coba lagi.",
      base::lastLines(maskedOutput, 8));
}

base::Error CoreNotDetected(std::string_view ref, std::string_view maskedOutput) {
  return base::Error::Coded(std::string(kCodeCoreInstallFailed),
                            "Core " + std::string(ref) + " tidak terdeteksi setelah dipasang.",
                            base::lastLines(maskedOutput, 6));
}

// With total 7, count 1 gives 18 and count 7 gives 98, so the install step moves between the 5
// reported before the run and the 100 of the ready step.
int CoreInstallPercent(int count, int total) {
  return static_cast<int>(static_cast<double>(count) / static_cast<double>(total) * 93.0 + 5.0);
}

base::Status Manager::InstallPlatform(const base::CancellationToken& token, std::string_view id,
                                      std::string_view version, const Progress& progress,
                                      const LineCallback& onLine) {
  // The exclusive lock is held through the first check, the index refresh, the install and the
  // final check.
  const auto exclusive = LockExclusive();
  const std::string installed = PlatformInstalled(token, id);
  // An installed core with no version asked, or the same one, ends here at 100 without refreshing
  // the index; a different requested version goes on to install.
  if (!installed.empty() && (version.empty() || version == installed)) {
    progress(kStepCoreReady, "Core " + std::string(id) + "@" + installed + " sudah terpasang.",
             100);
    return base::Ok();
  }
  const base::HomeMask& mask = options_.homeMask;
  progress(kStepUpdateIndex, "Memperbarui indeks Boards Manager\u2026", 2);
  // Refresh lines reach onLine masked. A refresh failure stops the install only when the token has
  // ended.
  if (auto updated = UpdateIndex(token, [&](std::string_view line) { onLine(mask.Apply(line)); });
      !updated.ok()) {
    if (token.Done()) {
      return token.Err();
    }
    // A stale index is tried anyway.
    onLine(mask.Apply("Peringatan: " + updated.error().Text()));
  }

  const std::string ref = platformRef(id, version);
  int tools = 0;
  // Tools are counted only for an id of the form vendor:architecture; any other id leaves tools at
  // 0, so the counter sends no reports.
  if (const auto colon = id.find(':'); colon != std::string_view::npos) {
    tools = countTools(id.substr(0, colon), id.substr(colon + 1), version);
  }
  progress(kStepCoreInstall,
           "Mengunduh dan memasang " + ref + " (ukuran besar, bisa beberapa menit)\u2026", 5);
  InstallCounter counter(ref, tools, progress);
  // Each line is stripped of escapes once; onLine gets it masked, the counter unmasked. The "--"
  // keeps a ref beginning with "-" from being read as an option.
  const CLIResult run = Stream(token,
                               [&](std::string_view line) {
                                 const std::string clean = StripTerminalEscapes(line);
                                 onLine(mask.Apply(clean));
                                 counter.See(clean);
                               },
                               {"core", "install", "--skip-post-install", "--", ref});
  // Cancellation is checked before classifying, so a cancelled run returns the token's error
  // rather than an install failure.
  if (!run.status.ok()) {
    if (token.Done()) {
      return token.Err();
    }
    return ClassifyCoreInstall(ref, run.output, mask.Apply(run.output));
  }
  // The CLI's success is confirmed by asking for the core again; a core still missing yields
  // CoreNotDetected with the run's masked output.
  if (PlatformInstalled(token, id).empty()) {
    if (token.Done()) {
      return token.Err();
    }
    return CoreNotDetected(ref, mask.Apply(run.output));
  }
  progress(kStepCoreReady, "Core " + ref + " siap.", 100);
  return base::Ok();
}

// Writes the configuration first so the current URLs apply, then runs update-index; on failure it
// switches each index the output names to its mirror, rewrites the configuration and retries once.
base::Status Manager::UpdateIndex(const base::CancellationToken& token,
                                  const LineCallback& onLine) {
  KAVROLAB_RETURN_IF_ERROR(WriteConfig());
  const CLIResult first = Stream(token, onLine, {"core", "update-index"});
  if (first.status.ok()) {
    return base::Ok();
  }
  if (token.Done()) {
    return token.Err();
  }
  bool switched = false;
  for (const auto& [url, mirror] : settings_.Mirrors) {
    const std::string host = hostOf(url);
    // The host test is skipped when hostOf returns empty, since an empty needle would match any
    // output.
    const bool named =
        contains(first.output, url) || (!host.empty() && contains(first.output, host));
    // An entry counts as switched only when useMirror accepts it; several entries may switch
    // before the single retry.
    if (named && useMirror(url)) {
      if (onLine) {
        onLine("Mencoba cermin indeks: " + mirror);
      }
      switched = true;
    }
  }
  if (switched) {
    KAVROLAB_RETURN_IF_ERROR(WriteConfig());
    const CLIResult second = Stream(token, onLine, {"core", "update-index"});
    if (second.status.ok()) {
      return base::Ok();
    }
    if (token.Done()) {
      return token.Err();
    }
  }
  // Reached when no mirror was switched or the retry failed too; the detail is always the first
  // run's output.
  return base::Error::Coded(
      std::string(kCodeIndexUpdateFailed),
      "Indeks Boards Manager tidak dapat diperbarui. Periksa koneksi internet.",
      base::lastLines(first.output, 8));
}

base::Status Manager::AddAdditionalURL(std::string_view url) {
  {
    // The list is checked and extended under stateMu_, which is released before WriteConfig takes
    // its own copy of the list.
    const std::lock_guard hold(stateMu_);
    const auto listed = [this](std::string_view u) {
      return std::find(urls_.begin(), urls_.end(), u) != urls_.end();
    };
    if (listed(url)) {
      return base::Ok();
    }
    // A mirrored index is never listed twice under its two URLs.
    for (const auto& [index, mirror] : settings_.Mirrors) {
      // Example: with an index URL listed, adding its mirror returns Ok without changing the list
      // or rewriting the configuration.
      if ((url == index || url == mirror) && (listed(index) || listed(mirror))) {
        return base::Ok();
      }
    }
    urls_.emplace_back(url);
  }
  return WriteConfig();
}

int Manager::countTools(std::string_view vendor, std::string_view architecture,
                        std::string_view version) const {
  return CountIndexTools(layout_.Data, vendor, architecture, version);
}

}  // namespace kavrolab::toolchain
