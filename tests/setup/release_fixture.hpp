// What a local file server hands out in place of the real download hosts:
// the stand-in Arduino CLI packed as its release archive with the release's
// checksum list, and a board-manager index of ESP32 releases whose boards
// include the one the test compile is for.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/archive_builder.hpp"
#include "toolchain/cli_double_fixture.hpp"
#include "toolchain/cores_fixture.hpp"
#include "toolchain/install_cli.hpp"

namespace kavrolab::setup::testing {

// Packs the stand-in (beside a licence file) into `scratch` as the release
// archive of `version` and serves it under "/v<version>/", with a checksum
// list naming `digest` (the archive's own when empty).
inline void ServeCLIRelease(kavrolab::testing::FileServer& server,
                            const std::filesystem::path& scratch, std::string_view version,
                            std::string digest = {}) {
  toolchain::testing::ArchiveEntry license;
  license.path = "LICENSE.txt";
  license.content = "license";
  toolchain::testing::ArchiveEntry tool;
  tool.path = "arduino-cli";
  tool.content = kavrolab::testing::ReadFile(toolchain::cli_double::kDoublePath);
  toolchain::testing::WriteArchive(scratch, toolchain::testing::ArchiveFormat::kTarGz,
                                   {license, tool});
  if (digest.empty()) {
    digest = *base::FileSha256Hex(scratch);
  }
  const std::string archive = toolchain::CLIArchiveName(version);
  const std::string dir = "/v" + std::string(version) + "/";
  server.Put(dir + archive, kavrolab::testing::ReadFile(scratch));
  server.Put(dir + std::string(version) + "-checksums.txt", digest + "  " + archive + "\n");
}

// A board-manager index of ESP32 releases (version, number of tools), each
// defining the board "esp32" ("esp32:esp32:esp32").
inline std::string ESP32IndexJSON(const std::vector<std::pair<std::string, int>>& releases) {
  auto index = boost::json::parse(toolchain::cli_double::IndexJSON("esp32", "esp32", releases));
  for (auto& platform : index.at("packages").at(0).at("platforms").as_array()) {
    platform.as_object()["boardsTxt"] = "esp32.name=ESP32 Dev Module\n";
  }
  return boost::json::serialize(index);
}

}  // namespace kavrolab::setup::testing
