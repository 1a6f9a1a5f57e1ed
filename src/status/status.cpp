// The status document: computed from the data folder, the operation
// registry and the certificates, cached for kStatusCacheTTL, written as
// JSON for "GET /v1/status" and summarised for the tray.
#include "status/status.hpp"

#include <algorithm>
#include <vector>

#include "base/build_info.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/time_format.hpp"
#include "certs/bundle.hpp"
#include "certs/issue.hpp"
#include "libraries/official_library.hpp"
#include "ops/registry.hpp"
#include "platform/process_info.hpp"
#include "setup/toolchain_install.hpp"
#include "toolchain/manifest.hpp"
#include "toolchain/platforms.hpp"
#include "toolchain/version.hpp"

namespace kavrolab::status {
namespace {

namespace bj = boost::json;

// Each name is written into the status document's capabilities object with the value true.
constexpr std::string_view kCapabilities[] = {
    "board_manager", "board_options",   "direct_local",
    "http_fallback", "library_install", "native_ports",
};

// Ready means Verify succeeded on the installed copy; the version reported is the carried
// library's version, not one read from disk.
Component officialLibraryStatus(const base::Layout& layout) {
  // Reading and checking need no install lock, so a fresh view will do.
  const libraries::OfficialLibrary carried;
  const bool intact =
      carried.Verify(libraries::OfficialLibrary::InstalledPath(layout.LibrariesDir())).ok();
  return {.Ready = intact, .Version = carried.Version()};
}

// The manifest's core version when it is on disk, else the newest on disk.
std::string selectCoreVersion(std::vector<std::string> onDisk, const std::string& recorded) {
  // When the recorded version is on disk it wins: with {"2.0.17", "3.0.1"} on disk and "2.0.17"
  // recorded, the result is "2.0.17". When "3.1.0" is recorded instead, versionLess picks the
  // newest, "3.0.1".
  if (std::find(onDisk.begin(), onDisk.end(), recorded) != onDisk.end()) {
    return recorded;
  }
  if (onDisk.empty()) {
    return {};
  }
  return *std::max_element(onDisk.begin(), onDisk.end(), toolchain::versionLess);
}

ToolchainStatus readToolchain(const base::Layout& layout, const ops::Registry& registry) {
  const auto manifest = toolchain::readManifest(layout);
  const std::string cli = toolchain::cliVersionOnDisk(layout);
  const std::string core = selectCoreVersion(
      toolchain::InstalledVersionsOnDisk(layout, setup::kESP32Platform), manifest.ESP32CoreVersion);
  ToolchainStatus status;
  status.ArduinoCLI = {.Ready = !cli.empty(), .Version = cli};
  status.ESP32Core = {.Ready = !core.empty(), .Version = core};
  // A test compile counts only for the core now selected, so a pass recorded against another core
  // version reads as not ready.
  status.SmokeTest = {.Ready = manifest.SmokeTestOK && !manifest.ESP32CoreVersion.empty() &&
                               manifest.ESP32CoreVersion == core,
                      .TestedAt = manifest.SmokeTestedAt};
  status.BundledLibrary = officialLibraryStatus(layout);
  // The toolchain is ready only when the test passed and a CLI and a core are both found on disk.
  status.Ready = status.SmokeTest.Ready && !cli.empty() && !core.empty();
  // The operation ID is set only while the registry holds an active toolchain operation.
  if (auto active = registry.Active(setup::kOperationKind)) {
    status.InstallOperationActive = true;
    status.InstallOperationID = active->ID;
  }
  return status;
}

// With no bundle or no leaf certificate, ExpiresAt and Fingerprint stay at their defaults and only
// Trusted is set.
CertificateStatus certificateOf(const certs::Bundle* bundle, bool trusted) {
  CertificateStatus status;
  status.Trusted = trusted;
  if (bundle != nullptr && bundle->Leaf) {
    status.ExpiresAt = base::FormatUTCSeconds(certs::notAfter(bundle->Leaf.get()));
    status.Fingerprint = certs::Fingerprint(bundle->Leaf);
  }
  return status;
}

// "version" is left out when it is empty, so a missing component becomes {"ready": false}.
bj::object componentJSON(const Component& part) {
  bj::object out{{"ready", part.Ready}};
  if (!part.Version.empty()) {
    out.emplace("version", part.Version);
  }
  return out;
}

// "tested_at" and "install_operation_id" are written only when they are non-empty.
bj::object toolchainJSON(const ToolchainStatus& status) {
  bj::object smoke{{"ready", status.SmokeTest.Ready}};
  if (!status.SmokeTest.TestedAt.empty()) {
    smoke.emplace("tested_at", status.SmokeTest.TestedAt);
  }
  bj::object out;
  out.emplace("ready", status.Ready);
  out.emplace("arduino_cli", componentJSON(status.ArduinoCLI));
  out.emplace("esp32_core", componentJSON(status.ESP32Core));
  out.emplace("smoke_test", std::move(smoke));
  out.emplace("bundled_library", componentJSON(status.BundledLibrary));
  out.emplace("install_operation_active", status.InstallOperationActive);
  if (!status.InstallOperationID.empty()) {
    out.emplace("install_operation_id", status.InstallOperationID);
  }
  return out;
}

bj::object agentJSON(const AgentStatus& agent) {
  bj::object out;
  out.emplace("arch", agent.Arch);
  out.emplace("commit", agent.Commit);
  out.emplace("name", agent.Name);
  out.emplace("os", agent.OS);
  out.emplace("owner", agent.Owner);
  out.emplace("protocol", agent.Protocol);
  out.emplace("started_at", agent.StartedAt);
  out.emplace("uptime_seconds", agent.UptimeSeconds);
  out.emplace("version", agent.Version);
  return out;
}

}  // namespace

bj::object statusJSON(const StatusResponse& status) {
  bj::object capabilities;
  for (const auto name : kCapabilities) {
    capabilities.emplace(name, true);
  }
  bj::object out;
  out.emplace("name", status.Name);
  out.emplace("version", status.Version);
  out.emplace("healthy", status.Healthy);
  out.emplace("agent", agentJSON(status.Agent));
  out.emplace("toolchain", toolchainJSON(status.Toolchain));
  out.emplace("capabilities", std::move(capabilities));
  out.emplace("certificate", bj::object{{"expires_at", status.Certificate.ExpiresAt},
                                        {"fingerprint", status.Certificate.Fingerprint},
                                        {"trusted", status.Certificate.Trusted}});
  out.emplace("builds", bj::object{{"compiling", status.Builds.Compiling},
                                   {"flashing", status.Builds.Flashing}});
  return out;
}

// The first match wins: flashing, then compiling, then ready (with the port in the line), then
// installing; only the not-installed case raises Warning.
Status trayStatusOf(const StatusResponse& status, bool trusted, int port) {
  Status tray;
  tray.Ready = true;
  tray.Trusted = trusted;
  if (status.Builds.Flashing) {
    tray.Line = kTrayFlashing;
  } else if (status.Builds.Compiling) {
    tray.Line = kTrayCompiling;
  } else if (status.Toolchain.Ready) {
    tray.Line = base::Format(kTrayReady, port);
  } else if (status.Toolchain.InstallOperationActive) {
    tray.Line = kTrayInstalling;
  } else {
    tray.Line = kTrayNotInstalled;
    tray.Warning = true;
  }
  return tray;
}

StatusResponse makeStatus(const Sources& sources, bool trusted, base::TimePoint at) {
  StatusResponse status;
  status.Name = std::string(base::kServiceName);
  status.Version = std::string(base::kVersion);
  status.Healthy = true;
  // A clock set back since the start reports no negative uptime.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(at - sources.Started);
  status.Agent = {.Arch = platform::ArchitectureName(),
                  .Commit = std::string(base::kCommit),
                  .Name = std::string(base::kServiceName),
                  .OS = platform::OperatingSystemName(),
                  .Owner = sources.Owner,
                  .Protocol = kProtocolVersion,
                  .StartedAt = base::FormatUTCSeconds(sources.Started),
                  .UptimeSeconds = std::max<std::int64_t>(0, uptime.count()),
                  .Version = std::string(base::kVersion)};
  // Operations is dereferenced without a check, so Sources must carry a registry.
  status.Toolchain = readToolchain(sources.Layout, *sources.Operations);
  status.Certificate = certificateOf(sources.Certs.get(), trusted);
  // TODO(builds): "compiling" and "flashing" are whether the build store's
  // activeCompile and activeFlash are set; no build runs before it exists.
  status.Builds = {};
  return status;
}

}  // namespace kavrolab::status
