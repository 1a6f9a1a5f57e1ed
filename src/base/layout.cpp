/*
 * Finds the per-user data root and builds the agent's folder layout under it. Root takes the
 * data-dir option when one is given, and otherwise asks the environment lookup passed in by the
 * caller. ComputeLayout only joins paths. Resolve joins the same paths and then creates the
 * folders on disk.
 */
#include "base/layout.hpp"

#include <array>

#include "base/format.hpp"
#include "platform/directories.hpp"

namespace kavrolab::base {

Result<std::filesystem::path> Root(std::string_view dataDirOption, const platform::EnvLookup& env) {
  namespace fs = std::filesystem;
  if (!dataDirOption.empty()) {
    std::error_code ec;
    // A relative option is made absolute against the current working directory; on failure the
    // error names the option text.
    const fs::path absolute = fs::absolute(fs::path(dataDirOption), ec);
    if (ec) {
      return Error(Format("%s: %s", dataDirOption, ec.message()));
    }
    fs::path clean = absolute.lexically_normal();
    // A trailing separator can survive lexically_normal, e.g. "/srv/data/" keeps an empty file
    // name and is cut to "/srv/data". A bare root such as "/" has no relative part and is kept.
    if (clean.has_relative_path() && !clean.has_filename()) {
      clean = clean.parent_path();  // drop the trailing separator
    }
    return clean;
  }
  // LOCALAPPDATA wins over APPDATA, and an empty value counts as not set.
  for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
    if (const std::string value = env(name); !value.empty()) {
      return fs::path(value) / kDataFolderName;
    }
  }
  // An unset, empty or relative XDG_DATA_HOME is passed over, and the lookup falls through to
  // HOME.
  if (const std::string xdg = env("XDG_DATA_HOME"); fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / kDataFolderName;
  }
  if (const std::string home = env("HOME"); !home.empty()) {
    return fs::path(home) / ".local" / "share" / kDataFolderName;
  }
  return Error("tidak ada folder data pengguna: LOCALAPPDATA, APPDATA dan HOME tidak diatur");
}

Layout ComputeLayout(const std::filesystem::path& root) {
  Layout layout;
  layout.Root = root;
  layout.Certs = root / "certs";
  layout.Logs = root / "logs";
  layout.CLI = root / "cli";
  layout.Arduino = root / "arduino";
  layout.Data = layout.Arduino / "data";
  layout.Downloads = layout.Arduino / "downloads";
  layout.User = layout.Arduino / "user";
  layout.Builds = root / "builds";
  return layout;
}

Result<Layout> Resolve(const std::filesystem::path& root) {
  Layout layout = ComputeLayout(root);
  // Arduino and User come into being as parents of the folders below them.
  const std::array<std::filesystem::path, 8> order = {
      layout.Root, layout.Certs,     layout.Logs,           layout.CLI,
      layout.Data, layout.Downloads, layout.LibrariesDir(), layout.Builds};
  // Folders created before a failure are left in place.
  for (const auto& path : order) {
    std::error_code ec;
    platform::CreateDirectoriesOwnerOnly(path, ec);
    if (ec) {
      return Error(Format("mkdir %s: %s", path.string(), ec.message()));
    }
  }
  return layout;
}

}  // namespace kavrolab::base
