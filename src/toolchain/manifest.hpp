// The toolchain manifest "toolchain.json" in the data root: what the last
// toolchain install verified (CLI version, ESP32 core version, the test
// compile), read by the status document and the handlers that need a ready
// toolchain without running the CLI.
#pragma once

#include <string>

#include "base/error.hpp"
#include "base/layout.hpp"

namespace kavrolab::toolchain {

struct ToolchainManifest {
  std::string ArduinoCLIVersion{};  // "arduino_cli_version"
  std::string ESP32CoreVersion{};   // "esp32_core_version"
  bool SmokeTestOK = false;         // "smoke_test_ok"
  std::string SmokeTestedAt{};      // "smoke_tested_at", UTC whole seconds; left out when empty
  std::string InstalledAt{};        // "installed_at", same form; left out when empty
  std::string AgentVersion{};       // "agent_version"; left out when empty

  friend bool operator==(const ToolchainManifest&, const ToolchainManifest&) = default;
};

// The manifest on disk. A missing, unreadable or unparsable file gives an
// empty manifest; a member of the wrong JSON type leaves only that field
// empty. Never fails.
[[nodiscard]] ToolchainManifest readManifest(const base::Layout& layout);

// Writes the manifest (two-space indent, no trailing line break, 0600)
// through "toolchain.json.tmp" and a rename; on error the old file stays.
[[nodiscard]] base::Status writeManifest(const base::Layout& layout,
                                         const ToolchainManifest& manifest);

// The manifest's CLI version when the CLI executable exists, else empty:
// the quick test that the toolchain was installed. Starts no process.
[[nodiscard]] std::string cliVersionOnDisk(const base::Layout& layout);

}  // namespace kavrolab::toolchain
