// Reading and writing "toolchain.json" with Boost.JSON.
#include "toolchain/manifest.hpp"

#include <boost/json.hpp>
#include <filesystem>

#include "base/atomic_file.hpp"
#include "base/file_read.hpp"
#include "base/json.hpp"

namespace kavrolab::toolchain {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Assigns only when the key exists and holds a JSON string, so a missing key or a number such as 3
// leaves the field as it was.
void readString(const bj::object& object, std::string_view key, std::string& field) {
  if (const bj::value* value = object.if_contains(key); value != nullptr && value->is_string()) {
    field = std::string(value->get_string());
  }
}

// The timestamps and agent version are skipped when empty; since readManifest leaves absent keys
// empty, writing then reading gives back an equal manifest.
bj::object encode(const ToolchainManifest& manifest) {
  bj::object out;
  out["arduino_cli_version"] = manifest.ArduinoCLIVersion;
  out["esp32_core_version"] = manifest.ESP32CoreVersion;
  out["smoke_test_ok"] = manifest.SmokeTestOK;
  if (!manifest.SmokeTestedAt.empty()) {
    out["smoke_tested_at"] = manifest.SmokeTestedAt;
  }
  if (!manifest.InstalledAt.empty()) {
    out["installed_at"] = manifest.InstalledAt;
  }
  if (!manifest.AgentVersion.empty()) {
    out["agent_version"] = manifest.AgentVersion;
  }
  return out;
}

}  // namespace

ToolchainManifest readManifest(const base::Layout& layout) {
  ToolchainManifest manifest;
  const auto text = base::ReadWholeFile(layout.ToolchainFile());
  if (!text.ok()) {
    return manifest;
  }
  boost::system::error_code ec;
  // The error_code overload reports bad JSON through ec instead of throwing, so readManifest
  // cannot fail here.
  const bj::value parsed = bj::parse(*text, ec);
  // Valid JSON that is not an object, such as [] or "x", is treated like a parse error.
  if (ec || !parsed.is_object()) {
    return manifest;
  }
  const bj::object& object = parsed.get_object();
  readString(object, "arduino_cli_version", manifest.ArduinoCLIVersion);
  readString(object, "esp32_core_version", manifest.ESP32CoreVersion);
  // Read separately because it is the only boolean member; the string "true" leaves it false.
  if (const bj::value* ok = object.if_contains("smoke_test_ok"); ok != nullptr && ok->is_bool()) {
    manifest.SmokeTestOK = ok->get_bool();
  }
  readString(object, "smoke_tested_at", manifest.SmokeTestedAt);
  readString(object, "installed_at", manifest.InstalledAt);
  readString(object, "agent_version", manifest.AgentVersion);
  return manifest;
}

base::Status writeManifest(const base::Layout& layout, const ToolchainManifest& manifest) {
  return base::WriteFileAtomic(layout.ToolchainFile(),
                               base::json::SerializeIndented(encode(manifest)),
                               fs::perms::owner_read | fs::perms::owner_write);
}

std::string cliVersionOnDisk(const base::Layout& layout) {
  std::error_code ec;
  // An error from the existence check counts as absent, so the manifest is not read and the result
  // is empty.
  if (!fs::exists(layout.CLIBinary(), ec)) {
    return {};
  }
  return readManifest(layout).ArduinoCLIVersion;
}

}  // namespace kavrolab::toolchain
