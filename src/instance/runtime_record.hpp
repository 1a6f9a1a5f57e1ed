// The instance record "runtime.json" in the data root: written by a running
// agent once it serves, removed by that same agent when it stops. Detecting
// a running agent goes through the probe, never through this file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace kavrolab::instance {

struct Runtime {
  std::string Agent{};            // "agent": "kavrolab-agent"
  std::string Version{};          // "version"
  std::int64_t PID = 0;           // "pid"
  int Port = 0;                   // "port"
  std::string StartedAt{};        // "started_at", UTC whole seconds
  std::string Owner{};            // "owner": "tray", "browser" or "headless"
  std::string Executable{};       // "executable"
  std::string CertFingerprint{};  // "cert_fingerprint"
  std::string CAFingerprint{};    // "ca_fingerprint"
  bool HTTPS = false;             // "https"
  bool HTTP = false;              // "http"

  friend bool operator==(const Runtime&, const Runtime&) = default;
};

// The record as written: members in the order above, two-space indent, no
// trailing line break.
[[nodiscard]] std::string Encode(const Runtime& record);

// Writes the record through `path` + ".tmp" (0644) and a rename.
[[nodiscard]] base::Status Write(const std::filesystem::path& path, const Runtime& record);

// The record at `path`; nothing when it cannot be read or parsed, or a
// member has the wrong JSON type.
[[nodiscard]] std::optional<Runtime> Read(const std::filesystem::path& path);

// Deletes the record only when it names `pid`: a record rewritten by a newer
// agent stays. Never reports an error.
void Remove(const std::filesystem::path& path, std::int64_t pid);

}  // namespace kavrolab::instance
