// Where the agent keeps its files: one per-user data root and eight folders
// under it, computed once at start and handed to every subsystem.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/environment.hpp"

namespace kavrolab::base {

inline constexpr std::string_view kDataFolderName = "KavroLabAgent";

struct Layout {
  std::filesystem::path Root;
  std::filesystem::path Certs;
  std::filesystem::path Logs;
  std::filesystem::path CLI;
  std::filesystem::path Arduino;
  std::filesystem::path Data;
  std::filesystem::path Downloads;
  std::filesystem::path User;
  std::filesystem::path Builds;

  [[nodiscard]] std::filesystem::path RuntimeFile() const { return Root / "runtime.json"; }
  [[nodiscard]] std::filesystem::path ConfigFile() const { return Root / "config.json"; }
  [[nodiscard]] std::filesystem::path StateFile() const { return Root / "state.json"; }
  [[nodiscard]] std::filesystem::path SessionKeyFile() const { return Root / "session.key"; }
  [[nodiscard]] std::filesystem::path ControlTokenFile() const { return Root / "control.token"; }
  [[nodiscard]] std::filesystem::path ToolchainFile() const { return Root / "toolchain.json"; }
  [[nodiscard]] std::filesystem::path CLIBinary() const { return CLI / "arduino-cli"; }
  [[nodiscard]] std::filesystem::path CLIConfig() const { return Arduino / "arduino-cli.yaml"; }
  [[nodiscard]] std::filesystem::path LibrariesDir() const { return User / "libraries"; }
};

// The data root: the "data-dir" option made absolute when given; otherwise
// "KavroLabAgent" under the first of LOCALAPPDATA, APPDATA, XDG_DATA_HOME
// (when absolute) or $HOME/.local/share that is set.
Result<std::filesystem::path> Root(std::string_view dataDirOption, const platform::EnvLookup& env);

// Every member of the layout under `root`; creates nothing.
Layout ComputeLayout(const std::filesystem::path& root);

// Computes the layout and creates its folders (mode 0700) in a fixed order,
// stopping at the first that cannot be created.
Result<Layout> Resolve(const std::filesystem::path& root);

}  // namespace kavrolab::base
