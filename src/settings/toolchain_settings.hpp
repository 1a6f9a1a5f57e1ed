// The toolchain part of the agent's settings: which Arduino CLI and ESP32
// core to install, where to download the CLI, and which board-manager index
// URLs (and mirrors of them) to write into the CLI configuration. The
// settings loader fills it; the toolchain manager only reads it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kavrolab::settings {

struct ToolchainSettings {
  std::string CLIVersion;
  std::string CLIBaseURL;
  std::string ESP32CoreVersion;
  std::vector<std::string> AdditionalURLs;
  // Index URL to the URL of a mirror of the same index.
  std::map<std::string, std::string> Mirrors;
};

}  // namespace kavrolab::settings
