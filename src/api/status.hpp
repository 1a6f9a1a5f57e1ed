// The status document: the agent's self-description that the web
// application reads first ("GET /v1/status"), the probe reads for name and
// version, and the tray and the home page summarise. Computing it touches
// the disk and the trust stores, so the API caches it briefly
// (API::computeStatus); this header holds its shape, its JSON form and the
// tray summary derived from it.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/tray_status.hpp"

namespace kavrolab::api {

// The API protocol version the web application checks.
inline constexpr int kProtocolVersion = 2;
// A computed document is reused while it is younger than this.
inline constexpr std::chrono::milliseconds kStatusCacheTTL{1500};
// The platform whose core the toolchain installs and the status reports.
inline constexpr std::string_view kESP32Platform = "esp32:esp32";
// The kind of the toolchain install operation in the registry.
inline constexpr std::string_view kToolchainOperationKind = "toolchain";

// The tray lines, the first that applies.
inline constexpr std::string_view kTrayFlashing = "Mengunggah firmware…";
inline constexpr std::string_view kTrayCompiling = "Mengompilasi firmware…";
inline constexpr std::string_view kTrayReady = "Siap di 127.0.0.1:%d";
inline constexpr std::string_view kTrayInstalling = "Memasang komponen kompilasi…";
inline constexpr std::string_view kTrayNotInstalled = "Siap · komponen kompilasi belum dipasang";

struct component {
  bool Ready = false;
  std::string Version;  // left out of the JSON when empty
};

struct smokeComponent {
  bool Ready = false;
  std::string TestedAt;  // left out of the JSON when empty
};

struct toolchainStatus {
  // The toolchain can compile: a CLI, a core and a passed test compile of
  // that core. The official library does not count.
  bool Ready = false;
  component ArduinoCLI;
  component ESP32Core;
  smokeComponent SmokeTest;
  component BundledLibrary;
  bool InstallOperationActive = false;
  std::string InstallOperationID;  // left out of the JSON when empty
};

struct agentStatus {
  std::string Arch;  // in Go's words: "amd64", "arm64"
  std::string Commit;
  std::string Name;
  std::string OS;  // in Go's words: "linux", "windows"
  std::string Owner;
  int Protocol = kProtocolVersion;
  std::string StartedAt;  // UTC, whole seconds
  std::int64_t UptimeSeconds = 0;
  std::string Version;
};

struct certificateStatus {
  std::string ExpiresAt;  // the localhost certificate's end, UTC, whole seconds
  std::string Fingerprint;
  bool Trusted = false;
};

struct buildsStatus {
  bool Compiling = false;
  bool Flashing = false;
};

// Never changed once computed, so it is shared without a lock.
struct statusResponse {
  std::string Name;
  std::string Version;
  bool Healthy = true;
  agentStatus Agent;
  toolchainStatus Toolchain;
  certificateStatus Certificate;
  buildsStatus Builds;
};

// The document's JSON form, members in the order the web application
// knows: "name", "version", "healthy", "agent", "toolchain",
// "capabilities" (six members, all true), "certificate", "builds".
[[nodiscard]] boost::json::object statusJSON(const statusResponse& status);

// The tray's view of a document: Ready always, and the first line that
// applies of uploading, compiling, ready on `port`, installing, and not
// installed (the only one with Warning). `trusted` is passed through.
[[nodiscard]] Status trayStatusOf(const statusResponse& status, bool trusted, int port);

}  // namespace kavrolab::api
