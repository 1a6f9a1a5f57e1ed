// The toolchain install operation and its test compile.
#include "setup/toolchain_install.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "base/build_info.hpp"
#include "base/last_lines.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "toolchain/cores.hpp"
#include "toolchain/manifest.hpp"

namespace kavrolab::setup {
namespace {

namespace fs = std::filesystem;

// Progress texts shown as the operation's current message; kMessageSmokeFirst opens the test
// compile and kMessageSmokeTick replaces it once the ticker raises the percent.
constexpr std::string_view kMessagePrepare = "Menyiapkan direktori toolchain…";
constexpr std::string_view kMessageConfig = "Menyimpan konfigurasi Arduino CLI…";
constexpr std::string_view kMessageVerifyCLI = "Memverifikasi Arduino CLI…";
constexpr std::string_view kMessageSmokeFirst =
    "Menjalankan kompilasi uji (pertama kali bisa 1–5 menit)…";
constexpr std::string_view kMessageSmokeTick = "Menjalankan kompilasi uji…";
constexpr std::string_view kMessageManifest = "Menyimpan manifest toolchain…";
constexpr std::string_view kMessageReady = "Toolchain siap digunakan.";

// User-facing failure messages, each paired with a code in a coded failure whose detail carries
// the masked underlying error text.
constexpr std::string_view kLibraryCopyFailed = "Library resmi KavroLab tidak dapat dipasang.";
constexpr std::string_view kConfigWriteFailed = "Konfigurasi Arduino CLI tidak dapat ditulis.";
constexpr std::string_view kCLIDownloadFailed = "Arduino CLI tidak dapat dipasang.";
constexpr std::string_view kCLIVerifyFailed =
    "Arduino CLI tidak dapat dijalankan (mungkin diblokir antivirus).";
constexpr std::string_view kCoreInstallFailed = "ESP32 Core gagal dipasang.";
constexpr std::string_view kSmokeFolderFailed = "Folder kompilasi uji tidak dapat dibuat.";
constexpr std::string_view kSmokeCompileFailed =
    "Kompilasi uji ESP32 gagal. Coba \"Coba Instal Lagi\"; bila tetap gagal, periksa antivirus.";
constexpr std::string_view kManifestWriteFailed = "Manifest toolchain tidak dapat disimpan.";

// Logged only when the core install fails after the run's token has ended, just before the token's
// error is returned.
constexpr std::string_view kLogKeptDownloads =
    "Dibatalkan. Berkas yang sudah selesai diunduh disimpan untuk percobaan berikutnya.";

// Applied to both test-compile folders and to the sketch file.
constexpr fs::perms kOwnerOnlyFolder = fs::perms::owner_all;
constexpr fs::perms kOwnerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

// Every failure of this file goes through here, with the step that failed and an optional detail.
ops::Failure coded(std::string_view code, std::string_view message, std::string_view step,
                   std::string_view detail = {}) {
  return ops::Failed(code, message, step, detail);
}

// Calls the status invalidation when the run leaves, however it leaves
// (a thrown fault included).
class InvalidateOnExit {
 public:
  // Keeps a reference, not a copy, so the function passed in must outlive this object;
  // runToolchainInstall passes the one held by its InstallDeps.
  explicit InvalidateOnExit(const std::function<void()>& invalidate) : invalidate_(invalidate) {}
  ~InvalidateOnExit() {
    if (invalidate_) {
      invalidate_();
    }
  }
  InvalidateOnExit(const InvalidateOnExit&) = delete;
  InvalidateOnExit& operator=(const InvalidateOnExit&) = delete;

 private:
  const std::function<void()>& invalidate_;
};

// One run of the install: the shared inputs of every step.
class InstallRun {
 public:
  // log_ is built once from operationLog, so every line a step writes is home-masked before it
  // reaches the operation log or the agent log.
  InstallRun(const InstallDeps& deps, const base::CancellationToken& token, ops::Op& op)
      : deps_(deps), token_(token), op_(op), log_(operationLog(op, deps.HomeMask)) {}

  // Steps run in a fixed order and the first failure ends the run. Each later step relies on the
  // earlier ones: the config before the CLI, the CLI before the core, the core before the test
  // compile. Percent climbs 1, 2, then InstallCLI's own reports, 34 to verify, 36..90 for the
  // core, 91..97 for the test compile, and 99 for the manifest.
  ops::Outcome Run() {
    op_.SetStep(kStepPrepare, kMessagePrepare, 1);
    log_("Kavro Lab Local Agent " + std::string(base::kVersion) +
         " — memasang komponen kompilasi.");
    if (auto failed = installLibrary()) {
      return *failed;
    }
    op_.SetStep(kStepConfig, kMessageConfig, 2);
    if (auto written = deps_.Manager.WriteConfig(); !written.ok()) {
      return coded(toolchain::kCodeConfigWriteFailed, kConfigWriteFailed, kStepConfig,
                   masked(written.error()));
    }
    if (auto failed = installCLI(); !failed.ok()) {
      return failed;
    }
    const auto version = verifyCLI();
    if (!version.has_value()) {
      return coded(toolchain::kCodeCLIVerifyFailed, kCLIVerifyFailed, kStepVerifyCLI);
    }
    // Copied once, so the core that is installed, written to the manifest and returned in the
    // result is the same version.
    const std::string core = deps_.Manager.settings().ESP32CoreVersion;
    if (auto failed = installCore(core); !failed.ok()) {
      return failed;
    }
    auto manifest = toolchain::readManifest(deps_.Manager.layout());
    manifest.ESP32CoreVersion = core;
    // An earlier run's manifest stays usable when this write fails.
    static_cast<void>(toolchain::writeManifest(deps_.Manager.layout(), manifest));

    op_.SetStep(kStepSmokeTest, kMessageSmokeFirst, kSmokeStartPercent);
    if (auto tested = smokeTest(deps_, token_, op_, log_); !tested.ok()) {
      return tested;
    }
    // The manifest is read again here, so it also keeps the CLI version that verifyCLI wrote.
    if (auto failed = recordSuccess(); failed.has_value()) {
      return *failed;
    }
    // Called on success as well as by InvalidateOnExit when the run leaves, so the status can
    // change before the operation has finished.
    invalidate();
    op_.Update([](ops::Snapshot& fields) { fields.Message = kMessageReady; });
    log_("Arduino CLI, ESP32 Core, dan kompilasi uji telah diverifikasi.");
    // The result carries the probed CLI version and the configured core version.
    return boost::json::object{{"arduino_cli", *version}, {"esp32_core", core}};
  }

 private:
  [[nodiscard]] std::string masked(const base::Error& error) const {
    return deps_.HomeMask.Apply(error.Text());
  }

  void invalidate() const {
    if (deps_.InvalidateStatus) {
      deps_.InvalidateStatus();
    }
  }

  // Returns a failure or nullopt; the install line is logged only when Install reports that it
  // installed something.
  std::optional<ops::Failure> installLibrary() {
    auto installed = deps_.Library.Install(deps_.Manager.layout().LibrariesDir());
    if (!installed.Status.ok()) {
      return coded(kCodeLibraryCopyFailed, kLibraryCopyFailed, kStepPrepare,
                   masked(installed.Status.error()));
    }
    if (installed.Installed) {
      log_("Library resmi KavroLab " + deps_.Library.Version() + " dipasang.");
    }
    return std::nullopt;
  }

  ops::Outcome installCLI() {
    // Each report moves the operation's step; a message with a '%' in it only updates the step,
    // and any other message is also written to the log.
    const toolchain::Progress progress = [this](std::string_view step, std::string_view message,
                                                int percent) {
      op_.SetStep(step, message, percent);
      if (message.find('%') == std::string_view::npos) {
        log_(message);
      }
    };
    auto installed = toolchain::InstallCLI(deps_.Manager, token_, progress, deps_.Options.cli);
    if (installed.ok()) {
      return {};
    }
    // A failure seen after the token has ended is reported as the token's error, not as
    // TC_CLI_DOWNLOAD_FAILED.
    if (token_.Done()) {
      return token_.Err();
    }
    // installed is not ok here, so toolchainErr returns a value and the dereference holds.
    return *toolchainErr(installed, kStepDownloadCLI, toolchain::kCodeCLIDownloadFailed,
                         kCLIDownloadFailed, deps_.HomeMask);
  }

  // The probed CLI version, recorded in the manifest; none when the CLI
  // does not run.
  std::optional<std::string> verifyCLI() {
    op_.SetStep(kStepVerifyCLI, kMessageVerifyCLI, 34);
    // The probe runs under the run's token; a CLI that is not reported as installed fails the run
    // with TC_CLI_VERIFY_FAILED in Run.
    const toolchain::CLIStatus cli = deps_.Manager.CLI(token_);
    if (!cli.Installed) {
      return std::nullopt;
    }
    log_("Arduino CLI " + cli.Version + " siap.");
    // Read-modify-write, so the fields this step does not set keep their values from the manifest
    // on disk.
    auto manifest = toolchain::readManifest(deps_.Manager.layout());
    manifest.ArduinoCLIVersion = cli.Version;
    manifest.AgentVersion = std::string(base::kVersion);
    static_cast<void>(toolchain::writeManifest(deps_.Manager.layout(), manifest));
    invalidate();
    return cli.Version;
  }

  ops::Outcome installCore(const std::string& version) {
    // An exact version match on disk skips the download, and the progress jumps straight to 90.
    const auto onDisk = deps_.Manager.InstalledVersionsOnDisk(kESP32Platform);
    if (std::find(onDisk.begin(), onDisk.end(), version) != onDisk.end()) {
      const std::string present = "ESP32 Core " + version + " sudah terpasang.";
      op_.SetStep(kStepInstallCore, present, 90);
      log_(present);
      return {};
    }
    const toolchain::Progress progress = [this](std::string_view step, std::string_view message,
                                                int percent) {
      // InstallPlatform's 0..100 is squeezed into 36..90; the message itself passes through
      // unchanged.
      const MappedReport mapped = mapCoreReport(step, percent);
      op_.SetStep(mapped.step, message, mapped.percent);
    };
    auto installed = deps_.Manager.InstallPlatform(token_, kESP32Platform, version, progress, log_);
    if (!installed.ok()) {
      if (token_.Done()) {
        log_(kLogKeptDownloads);
        return token_.Err();
      }
      return *toolchainErr(installed, kStepInstallCore, toolchain::kCodeCoreInstallFailed,
                           kCoreInstallFailed, deps_.HomeMask);
    }
    log_("ESP32 Core " + version + " terpasang.");
    return {};
  }

  std::optional<ops::Failure> recordSuccess() {
    op_.SetStep(kStepManifest, kMessageManifest, 99);
    auto manifest = toolchain::readManifest(deps_.Manager.layout());
    // One timestamp serves both fields, so the test time and the install time always match.
    const std::string now = base::FormatUTCSeconds(std::chrono::system_clock::now());
    manifest.SmokeTestOK = true;
    manifest.SmokeTestedAt = now;
    manifest.InstalledAt = now;
    if (auto written = toolchain::writeManifest(deps_.Manager.layout(), manifest); !written.ok()) {
      return coded(kCodeManifestWriteFailed, kManifestWriteFailed, kStepManifest,
                   masked(written.error()));
    }
    return std::nullopt;
  }

  const InstallDeps& deps_;
  const base::CancellationToken& token_;
  ops::Op& op_;
  const LogFunc log_;
};

// Creates the sketch folder (owner-only) and writes the sketch into it.
base::Status prepareSketch(const fs::path& smoke, const fs::path& sketchDir) {
  std::error_code ec;
  // Clears what an earlier test compile left, including its build output under "out", so each
  // compile starts from an empty folder.
  fs::remove_all(smoke, ec);
  fs::create_directories(sketchDir, ec);
  if (ec) {
    return base::Error("mkdir " + sketchDir.string() + ": " + ec.message());
  }
  // Both the outer folder and the sketch folder are set to owner-only.
  for (const fs::path& dir : {smoke, sketchDir}) {
    fs::permissions(dir, kOwnerOnlyFolder, ec);
  }
  const fs::path sketch = sketchDir / "firmware.ino";
  // A sketch that cannot be written shows as a failed compile.
  std::ofstream(sketch, std::ios::binary | std::ios::trunc) << kSmokeSketch;
  fs::permissions(sketch, kOwnerOnlyFile, ec);
  return base::Ok();
}

// Raises the test compile's progress one step per tick up to
// kSmokeLastPercent, until the source's token ends. Destruction cancels the
// source and joins.
class SmokeTicker {
 public:
  // The thread copies the token and the tick and holds op by reference. With the defaults of a 4 s
  // tick and 91..97 it takes six ticks, about 24 s, to reach 97, and then stays at 97 until the
  // token ends.
  SmokeTicker(ops::Op& op, const base::CancellationSource& source, std::chrono::milliseconds tick)
      : source_(source), thread_([&op, token = source.Token(), tick] {
          int percent = kSmokeStartPercent;
          // The loop ends once WaitFor reports that the token has ended; until then each tick
          // returns false.
          while (!token.WaitFor(tick)) {
            if (percent < kSmokeLastPercent) {
              ++percent;
              op.SetStep(kStepSmokeTest, kMessageSmokeTick, percent);
            }
          }
        }) {}
  // Cancel comes first so the thread's wait returns; joining without it would block until the
  // derived token ended through the timeout or the run's token.
  ~SmokeTicker() {
    source_.Cancel();
    thread_.join();
  }
  SmokeTicker(const SmokeTicker&) = delete;
  SmokeTicker& operator=(const SmokeTicker&) = delete;

 private:
  const base::CancellationSource& source_;
  std::thread thread_;
};

// Everything the test compile holds, released in reverse order whatever
// the outcome: the ticker stops (its token is cancelled), the sketch folder
// goes, the shared hold of the install lock is released.
struct SmokeHolds {
  // The members are built in order: the shared install lock is taken first, and `derived` follows
  // the run's token with the test-compile timeout (20 minutes by default).
  SmokeHolds(toolchain::Manager& manager, const base::CancellationToken& token,
             std::chrono::milliseconds timeout, fs::path smokeDir)
      : release(manager.ReadLock()), smoke(std::move(smokeDir)), derived(token, timeout) {}
  // The body removes the folder and then calls the release returned by ReadLock, so the folder is
  // gone before the lock is let go.
  ~SmokeHolds() {
    std::error_code ec;
    fs::remove_all(smoke, ec);
    release();
  }
  SmokeHolds(const SmokeHolds&) = delete;
  SmokeHolds& operator=(const SmokeHolds&) = delete;

  std::function<void()> release;
  fs::path smoke;
  base::CancellationSource derived;
};

toolchain::CLIResult runSmokeCompile(const InstallDeps& deps, const base::CancellationToken& token,
                                     ops::Op& op, const LogFunc& log, const fs::path& smoke,
                                     const fs::path& sketchDir) {
  // holds is declared before ticker, so the ticker is destroyed first and stops before the folder
  // is removed and the lock released.
  SmokeHolds holds(deps.Manager, token, deps.Options.smokeTimeout, smoke);
  const SmokeTicker ticker(op, holds.derived, deps.Options.smokeTick);
  // The compile runs under the derived token, so cancellation and the timeout both stop it. Only
  // the lines that smokeLineShown accepts reach the log, and the build goes under smoke/out so
  // that cleanup also removes it.
  return deps.Manager.Stream(holds.derived.Token(),
                             [&log](std::string_view line) {
                               if (smokeLineShown(line)) {
                                 log(line);
                               }
                             },
                             {"compile", "--fqbn", std::string(kSmokeFQBN), "--build-path",
                              (smoke / "out").string(), sketchDir.string()});
}

}  // namespace

// mask is copied into the function while op is held by reference, so the Op must outlive every
// copy of the returned LogFunc.
LogFunc operationLog(ops::Op& op, const base::HomeMask& mask) {
  return [&op, mask](std::string_view line) {
    const std::string masked = mask.Apply(line);
    op.Log(masked);
    base::log::Infof("toolchain: %s", masked);
  };
}

ops::Outcome runToolchainInstall(const InstallDeps& deps, const base::CancellationToken& token,
                                 ops::Op& op) {
  // Declared before run, so it fires after Run returns or throws.
  const InvalidateOnExit invalidate(deps.InvalidateStatus);
  InstallRun run(deps, token, op);
  return run.Run();
}

ops::Outcome smokeTest(const InstallDeps& deps, const base::CancellationToken& token, ops::Op& op,
                       const LogFunc& log) {
  // The sketch ends up at Builds/smoke/firmware/firmware.ino.
  const fs::path smoke = deps.Manager.layout().Builds / "smoke";
  const fs::path sketchDir = smoke / "firmware";
  if (auto prepared = prepareSketch(smoke, sketchDir); !prepared.ok()) {
    return coded(kCodeSmokeTestFailed, kSmokeFolderFailed, kStepSmokeTest, prepared.error().Text());
  }
  const toolchain::CLIResult compiled = runSmokeCompile(deps, token, op, log, smoke, sketchDir);
  if (!compiled.status.ok()) {
    // As in the other steps, a compile that failed after the token ended reports the token's error
    // instead of a test failure.
    if (token.Done()) {
      return token.Err();
    }
    return coded(kCodeSmokeTestFailed, kSmokeCompileFailed, kStepSmokeTest,
                 smokeFailureDetail(compiled.output, deps.HomeMask));
  }
  log("Kompilasi uji berhasil.");
  return {};
}

// An error with a non-empty code keeps its own code and message, and only its detail is masked;
// any other error takes the fallback code and message, with its whole text masked as the detail.
std::optional<ops::Failure> toolchainErr(const base::Status& status, std::string_view step,
                                         std::string_view fallbackCode,
                                         std::string_view fallbackMessage,
                                         const base::HomeMask& mask) {
  if (status.ok()) {
    return std::nullopt;
  }
  const base::Error& error = status.error();
  if (!error.code().empty()) {
    return coded(error.code(), error.message(), step, mask.Apply(error.detail()));
  }
  return coded(fallbackCode, fallbackMessage, step, mask.Apply(error.Text()));
}

// The percent is clamped to 0..100 and then mapped as capped*54/100+36: 0 gives 36, 50 gives 63,
// 100 gives 90, and 150 is clamped to give 90.
MappedReport mapCoreReport(std::string_view step, int percent) {
  const int capped = std::clamp(percent, 0, 100);
  return {step == toolchain::kStepUpdateIndex ? kStepIndex : kStepInstallCore,
          capped * 54 / 100 + 36};
}

// "Sketch uses 262144 bytes" passes, and so does "ERROR: no such file" through the lower-cased
// check, while "Compiling sketch..." is dropped.
bool smokeLineShown(std::string_view line) {
  if (line.find("Sketch uses") != std::string_view::npos ||
      line.find("Global variables") != std::string_view::npos) {
    return true;
  }
  return base::ToLower(line).find("error") != std::string::npos;
}

// Keeps the last kSmokeDetailLines (6) lines of the output and masks home paths in them.
std::string smokeFailureDetail(std::string_view output, const base::HomeMask& mask) {
  return mask.Apply(base::lastN(output, kSmokeDetailLines));
}

}  // namespace kavrolab::setup
