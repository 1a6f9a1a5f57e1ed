/*
 * Reads the data folder in the board-manager layout. Cached index files give every listed platform
 * release, and the packages tree gives, for each vendor and architecture, the newest version
 * folder holding a boards.txt, with its boards parsed. Directory listings are sorted by path, so
 * results come in a fixed order whatever the file system's order. Missing folders, unreadable
 * files and malformed JSON are skipped, not reported.
 */
#include "store.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "base/file_read.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

std::string text(const bj::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

std::vector<fs::path> sortedEntries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A missing or unreadable folder gives an empty list; an error part-way stops with what was read
  // so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isIndexFile(const std::string& name) {
  return name.starts_with("package_") && name.ends_with("_index.json");
}

void addReleases(const bj::object& doc, std::vector<IndexedRelease>& out) {
  const auto* packages = doc.if_contains("packages");
  if (packages == nullptr || !packages->is_array()) {
    return;
  }
  for (const auto& package : packages->as_array()) {
    if (!package.is_object()) {
      continue;
    }
    const auto& p = package.as_object();
    const auto* platforms = p.if_contains("platforms");
    if (platforms == nullptr || !platforms->is_array()) {
      continue;
    }
    for (const auto& platform : platforms->as_array()) {
      if (platform.is_object()) {
        const auto& entry = platform.as_object();
        // Vendor, maintainer and website come from the package, and architecture and version from
        // each platform; absent or non-string fields become empty strings.
        out.push_back({text(p, "name"), text(entry, "architecture"), text(entry, "version"),
                       text(p, "maintainer"), text(p, "websiteURL"), entry});
      }
    }
  }
}

std::optional<InstalledPlatform> installedIn(const fs::path& archDir, const std::string& vendor) {
  std::optional<InstalledPlatform> found;
  for (const auto& versionDir : sortedEntries(archDir)) {
    std::error_code ec;
    if (!fs::exists(versionDir / "boards.txt", ec)) {
      continue;
    }
    const std::string version = versionDir.filename().string();
    // Only folders with a boards.txt count, and the highest by VersionBefore wins.
    if (!found || VersionBefore(found->version, version)) {
      found = InstalledPlatform{vendor, archDir.filename().string(), version, versionDir, {}};
    }
  }
  if (found) {
    // boards.txt is parsed only for the chosen version, not for every candidate.
    found->boards = ReadBoardsTxt(found->dir / "boards.txt");
  }
  return found;
}

}  // namespace

std::optional<std::string> ReadText(const fs::path& path) {
  auto content = base::ReadWholeFile(path);
  if (!content.ok()) {
    return std::nullopt;
  }
  return std::move(content).value();
}

bool WriteText(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool VersionBefore(const std::string& a, const std::string& b) {
  std::istringstream left(a);
  std::istringstream right(b);
  for (;;) {
    std::string x;
    std::string y;
    const bool moreX = static_cast<bool>(std::getline(left, x, '.'));
    const bool moreY = static_cast<bool>(std::getline(right, y, '.'));
    if (!moreX && !moreY) {
      return false;
    }
    // Pieces compare as numbers only when both are digit runs, and a longer run is larger, so
    // "1.9.2" precedes "1.10.0". Other pieces compare as strings, so "1.2" precedes "1.2.0"
    // because the empty piece sorts first.
    const bool numeric = !x.empty() && !y.empty() &&
                         x.find_first_not_of("0123456789") == std::string::npos &&
                         y.find_first_not_of("0123456789") == std::string::npos;
    if (numeric && x.size() != y.size()) {
      return x.size() < y.size();
    }
    if (x != y) {
      return x < y;
    }
  }
}

std::vector<IndexedRelease> IndexedReleases(const CLIConfig& config) {
  std::vector<IndexedRelease> out;
  for (const auto& file : sortedEntries(config.data)) {
    if (!isIndexFile(file.filename().string())) {
      continue;
    }
    const auto content = ReadText(file);
    boost::system::error_code ec;
    // An unreadable file becomes a null value and is then skipped like malformed JSON, because
    // only an object is searched.
    const bj::value doc = content ? bj::parse(*content, ec) : bj::value();
    if (!ec && doc.is_object()) {
      addReleases(doc.as_object(), out);
    }
  }
  return out;
}

std::vector<InstalledPlatform> InstalledPlatforms(const CLIConfig& config) {
  std::vector<InstalledPlatform> out;
  for (const auto& vendorDir : sortedEntries(config.data / "packages")) {
    for (const auto& archDir : sortedEntries(vendorDir / "hardware")) {
      if (auto platform = installedIn(archDir, vendorDir.filename().string())) {
        out.push_back(std::move(*platform));
      }
    }
  }
  return out;
}

std::vector<BoardEntry> ReadBoardsTxt(const fs::path& file) {
  std::vector<BoardEntry> boards;
  std::map<std::string, std::string> menuLabels;
  // Finds the board by id or appends one named after its id, so boards keep the order of their
  // first key.
  const auto board = [&boards](const std::string& id) -> BoardEntry& {
    for (auto& entry : boards) {
      if (entry.id == id) {
        return entry;
      }
    }
    boards.push_back({id, id, {}, {}});
    return boards.back();
  };
  std::istringstream in(ReadText(file).value_or(""));
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    // The value is everything after the first '=', so it may itself contain '='.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) {
      continue;
    }
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    std::vector<std::string> parts;
    std::istringstream pieces(key);
    for (std::string piece; std::getline(pieces, piece, '.');) {
      parts.push_back(piece);
    }
    // Other key shapes, such as "uno.upload.tool", are ignored. "menu.cpu=Processor" stores a
    // label; "uno.menu.cpu.atmega328=ATmega328P" adds value atmega328 to option cpu of board uno.
    if (parts.size() == 2 && parts[0] == "menu") {
      menuLabels[parts[1]] = value;
    } else if (parts.size() == 2 && parts[1] == "name") {
      board(parts[0]).name = value;
    } else if (parts.size() == 4 && parts[1] == "menu") {
      BoardEntry& entry = board(parts[0]);
      // An option is recorded once per board, when its first value appears, with the label that
      // menu.<key> has by then; if that line comes later, the label stays empty.
      if (!entry.values.contains(parts[2])) {
        entry.options.emplace_back(parts[2], menuLabels[parts[2]]);
      }
      entry.values[parts[2]].emplace_back(parts[3], value);
    }
  }
  return boards;
}

}  // namespace kavrolab::clidouble
