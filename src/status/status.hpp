// The status document: the agent's self-description that the web
// application reads first ("GET /v1/status"), the probe reads for name and
// version, and the tray and the home page summarise. Computing it touches
// the disk and the trust stores, so StatusService caches it briefly; this
// header holds its shape, how it is made, its JSON form and the tray summary
// derived from it.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/layout.hpp"
#include "status/tray_status.hpp"

namespace kavrolab::certs {
struct Bundle;
}  // namespace kavrolab::certs

namespace kavrolab::ops {
class Registry;
}  // namespace kavrolab::ops

namespace kavrolab::status {

// The API protocol version the web application checks.
inline constexpr int kProtocolVersion = 2;
// A computed document is reused while it is younger than this.
inline constexpr std::chrono::milliseconds kStatusCacheTTL{1500};

// The tray lines, the first that applies.
inline constexpr std::string_view kTrayFlashing = "Mengunggah firmware…";
inline constexpr std::string_view kTrayCompiling = "Mengompilasi firmware…";
inline constexpr std::string_view kTrayReady = "Siap di 127.0.0.1:%d";
inline constexpr std::string_view kTrayInstalling = "Memasang komponen kompilasi…";
inline constexpr std::string_view kTrayNotInstalled = "Siap · komponen kompilasi belum dipasang";

struct Component {
  bool Ready = false;
  std::string Version;  // left out of the JSON when empty
};

struct SmokeComponent {
  bool Ready = false;
  std::string TestedAt;  // left out of the JSON when empty
};

struct ToolchainStatus {
  // The toolchain can compile: a CLI, a core and a passed test compile of
  // that core. The official library does not count.
  bool Ready = false;
  Component ArduinoCLI;
  Component ESP32Core;
  SmokeComponent SmokeTest;
  Component BundledLibrary;
  bool InstallOperationActive = false;
  std::string InstallOperationID;  // left out of the JSON when empty
};

struct AgentStatus {
  std::string Arch;  // "amd64", "arm64"
  std::string Commit;
  std::string Name;
  std::string OS;  // "linux", "windows"
  std::string Owner;
  int Protocol = kProtocolVersion;
  std::string StartedAt;  // UTC, whole seconds
  std::int64_t UptimeSeconds = 0;
  std::string Version;
};

struct CertificateStatus {
  std::string ExpiresAt;  // the localhost certificate's end, UTC, whole seconds
  std::string Fingerprint;
  bool Trusted = false;
};

struct BuildsStatus {
  bool Compiling = false;
  bool Flashing = false;
};

// Never changed once computed, so it is shared without a lock.
struct StatusResponse {
  std::string Name;
  std::string Version;
  bool Healthy = true;
  AgentStatus Agent;
  ToolchainStatus Toolchain;
  CertificateStatus Certificate;
  BuildsStatus Builds;
};

// What a document is made from.
struct Sources {
  base::Layout Layout;
  // The CA and localhost certificate; the document reports nothing of them
  // when unset.
  std::shared_ptr<const certs::Bundle> Certs;
  // Whether the system trusts the CA (certs::VerifiedBySystem); may run
  // outside tools, so it is asked at most once per document and tray
  // refresh. Not trusted when empty.
  std::function<bool()> TrustedBySystem;
  const ops::Registry* Operations = nullptr;  // tells an active toolchain install; required
  std::string Owner;                          // "tray", "browser" or "headless"
  int Port = 0;
  base::TimePoint Started;  // when the agent began serving
};

// The document at `at`, with `trusted` as the certificate's trust.
[[nodiscard]] StatusResponse makeStatus(const Sources& sources, bool trusted, base::TimePoint at);

// The document's JSON form, members in the order the web application
// knows: "name", "version", "healthy", "agent", "toolchain",
// "capabilities" (six members, all true), "certificate", "builds".
[[nodiscard]] boost::json::object statusJSON(const StatusResponse& status);

// The tray's view of a document: Ready always, and the first line that
// applies of uploading, compiling, ready on `port`, installing, and not
// installed (the only one with Warning). `trusted` is passed through.
[[nodiscard]] Status trayStatusOf(const StatusResponse& status, bool trusted, int port);

}  // namespace kavrolab::status
