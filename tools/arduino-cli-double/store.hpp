// What the stand-in keeps in the folders of its configuration, laid out as
// the real tool lays it out: cached board-manager indexes
// ("package_*_index.json") and the library index in the data folder,
// platforms under "packages/<vendor>/hardware/<arch>/<version>" (installed
// when "boards.txt" is there), tools under "packages/<vendor>/tools",
// archives under the downloads folder, libraries under "<user>/libraries".
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_config.hpp"

namespace kavrolab::clidouble {

// One platform release of a cached index.
struct IndexedRelease {
  std::string vendor;
  std::string architecture;
  std::string version;
  std::string maintainer;  // of the package
  std::string website;
  boost::json::object entry;  // the platform object as the index holds it
};

// Every platform release of every cached index, in file order.
[[nodiscard]] std::vector<IndexedRelease> IndexedReleases(const CLIConfig& config);

// Whether a is an older version than b (dotted, numeric piece by piece).
[[nodiscard]] bool VersionBefore(const std::string& a, const std::string& b);

// A board of an installed platform, read from its "boards.txt".
struct BoardEntry {
  std::string id;    // the board part of the FQBN
  std::string name;  // "<id>.name"
  // option key -> (label, values as (value, label) in file order)
  std::vector<std::pair<std::string, std::string>> options;  // key, label
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> values;
};

struct InstalledPlatform {
  std::string vendor;
  std::string architecture;
  std::string version;  // the newest installed
  std::filesystem::path dir;
  std::vector<BoardEntry> boards;
};

// The installed platforms, sorted by identifier.
[[nodiscard]] std::vector<InstalledPlatform> InstalledPlatforms(const CLIConfig& config);

// Reads "boards.txt": boards in first-seen order with their menus.
[[nodiscard]] std::vector<BoardEntry> ReadBoardsTxt(const std::filesystem::path& file);

// Whole-file helpers; false/nullopt on failure. ReadText reads through
// base::ReadWholeFile; its callers only need to know whether it worked.
[[nodiscard]] std::optional<std::string> ReadText(const std::filesystem::path& path);
bool WriteText(const std::filesystem::path& path, const std::string& text);

}  // namespace kavrolab::clidouble
