// "core list", "core update-index" and "core install": indexes fetched over
// HTTP into the data folder, platforms installed from them into the
// "packages" tree, with the real tool's output lines. Scenario members:
// "install_step_ms" slows each line of an install down, and
// "core_install_fault" makes the install fail the way a full disk
// ("disk_full") or a bad archive ("checksum") does, or succeed without the
// platform ending up listed ("not_listed").
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "command_set.hpp"
#include "fetch.hpp"
#include "output.hpp"
#include "store.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// Gives back the string stored under key, or an empty string when the key is missing or holds a
// non-string value, so callers never check the JSON type themselves.
std::string text(const bj::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Gives back a reference to the array under key, or to a function-local static empty array when
// the key is missing or not an array. Because that array is static, the reference stays valid
// after return, and a loop over a missing member runs zero times.
const bj::array& array(const bj::object& object, std::string_view key) {
  static const bj::array kEmpty;
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_array() ? value->as_array() : kEmpty;
}

// Board names of an indexed release.
bj::array indexedBoards(const bj::object& entry) {
  // Entries that aren't objects are skipped. Each board kept carries only its name and no "fqbn";
  // platformJSON adds FQBNs only for the installed version's boards.
  bj::array boards;
  for (const auto& board : array(entry, "boards")) {
    if (board.is_object()) {
      boards.push_back(bj::object{{"name", text(board.as_object(), "name")}});
    }
  }
  return boards;
}

bj::object releaseJSON(const std::string& name, const std::string& version, bj::array boards,
                       bool installed) {
  // The "installed" member is only written when true, so releases that aren't installed lack it
  // instead of showing false.
  bj::object release{{"name", name}, {"version", version}, {"types", bj::array{"Contributed"}}};
  if (installed) {
    release["installed"] = true;
  }
  release["boards"] = std::move(boards);
  release["compatible"] = true;
  return release;
}

bj::object platformJSON(const InstalledPlatform& platform,
                        const std::vector<IndexedRelease>& indexed) {
  // Builds one "core list" entry. Its versions are the indexed releases with the same vendor and
  // architecture, plus the installed version, sorted with VersionBefore so the last one is
  // reported as latest_version. For the installed version, the index's board names are replaced by
  // the platform's own boards with FQBNs "vendor:arch:boardid".
  const std::string id = platform.vendor + ":" + platform.architecture;
  std::map<std::string, const IndexedRelease*> known;
  for (const auto& release : indexed) {
    if (release.vendor == platform.vendor && release.architecture == platform.architecture) {
      // Keyed by version string, so if the index lists a version twice, the later entry replaces
      // the earlier one.
      known[release.version] = &release;
    }
  }
  std::vector<std::string> versions;
  for (const auto& [version, release] : known) {
    versions.push_back(version);
  }
  // An installed version that no index mentions is still listed, so versions is never empty and
  // versions.back() below is always valid.
  if (!known.contains(platform.version)) {
    versions.push_back(platform.version);
  }
  std::sort(versions.begin(), versions.end(), VersionBefore);
  bj::object releases;
  bool deprecated = false;
  for (const auto& version : versions) {
    const IndexedRelease* release = known.contains(version) ? known[version] : nullptr;
    // An unindexed version has no release name to borrow, so it is named after its architecture.
    const std::string name = release ? text(release->entry, "name") : platform.architecture;
    bj::array boards = release ? indexedBoards(release->entry) : bj::array();
    if (version == platform.version) {
      boards.clear();
      for (const auto& board : platform.boards) {
        boards.push_back(bj::object{{"name", board.name}, {"fqbn", id + ":" + board.id}});
      }
    }
    releases[version] = releaseJSON(name, version, std::move(boards), version == platform.version);
    // Overwritten on every pass, so only the last version in sorted order decides "deprecated". If
    // that version isn't indexed, the flag stays false.
    deprecated = release && release->entry.contains("deprecated");
  }
  // Maintainer and website come from the first entry in the map's string key order. "indexed" is
  // false only when no indexed release of this vendor and architecture exists.
  const IndexedRelease* any = known.empty() ? nullptr : known.begin()->second;
  bj::object out{{"id", id}};
  out["maintainer"] = any ? any->maintainer : std::string();
  out["website"] = any ? any->website : std::string();
  out["indexed"] = any != nullptr;
  out["releases"] = std::move(releases);
  out["installed_version"] = platform.version;
  out["latest_version"] = versions.back();
  if (deprecated) {
    out["deprecated"] = true;
  }
  return out;
}

std::string baseName(std::string url) {
  // Drops any query or fragment, then keeps what follows the last slash, e.g. "a/b/idx.json?v=2"
  // gives "idx.json". With no slash, rfind yields npos, and npos + 1 wraps to 0, so the whole
  // string is kept.
  url = url.substr(0, url.find_first_of("?#"));
  return url.substr(url.rfind('/') + 1);
}

// "vendor:arch[@version]" split into its three pieces; false when malformed.
bool splitRef(const std::string& ref, std::string& vendor, std::string& arch,
              std::string& version) {
  // With no '@', id is the whole ref and version is empty. "vendor:arch@" also yields an empty
  // version, which pickRelease treats as "newest".
  const auto at = ref.find('@');
  const std::string id = ref.substr(0, at);
  version = at == std::string::npos ? std::string() : ref.substr(at + 1);
  const auto colon = id.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == id.size() ||
      id.find(':', colon + 1) != std::string::npos) {
    return false;
  }
  vendor = id.substr(0, colon);
  arch = id.substr(colon + 1);
  return true;
}

// The release to install, or the real tool's "not found" text in `error`.
const IndexedRelease* pickRelease(const std::vector<IndexedRelease>& indexed,
                                  const std::string& vendor, const std::string& arch,
                                  const std::string& version, std::string& error) {
  const IndexedRelease* best = nullptr;
  bool vendorKnown = false;
  bool platformKnown = false;
  // One pass over every release. vendorKnown and platformKnown record how far matching got, so the
  // error names the most specific piece that is missing.
  for (const auto& release : indexed) {
    vendorKnown = vendorKnown || release.vendor == vendor;
    if (release.vendor != vendor || release.architecture != arch) {
      continue;
    }
    platformKnown = true;
    // Without a version, the highest release by VersionBefore is kept. With one, an exact string
    // match is required, and a later duplicate replaces an earlier one.
    if (version.empty() ? (!best || VersionBefore(best->version, release.version))
                        : release.version == version) {
      best = &release;
    }
  }
  const std::string platform =
      "Platform '" + vendor + ":" + arch + (version.empty() ? "" : "@" + version) + "' not found: ";
  // The checks run from least to most specific. Whenever best is null exactly one of them sets
  // error, and none does when a release was found.
  if (!vendorKnown) {
    error = platform + "package " + vendor + " not found";
  } else if (!platformKnown) {
    error = platform + "platform " + arch + " not found in package " + vendor;
  } else if (best == nullptr) {
    error =
        platform + "required version " + version + " not found for platform " + vendor + ":" + arch;
  }
  return best;
}

// "boards.txt" of a release: the index's own text when it carries one
// ("boardsTxt", a stand-in extension), else one board per indexed name.
std::string boardsTxt(const IndexedRelease& release) {
  // A non-empty "boardsTxt" string in the index entry is written out unchanged.
  if (const std::string own = text(release.entry, "boardsTxt"); !own.empty()) {
    return own;
  }
  std::string out = "menu.UploadSpeed=Upload Speed\n";
  int n = 0;
  for (const auto& board : array(release.entry, "boards")) {
    if (board.is_object()) {
      // The first board gets the bare architecture as its ID, and later ones get a count suffix:
      // for "avr" the IDs are "avr", "avr2", "avr3". Non-object entries don't advance n.
      const std::string id = release.architecture + (n++ == 0 ? "" : std::to_string(n));
      out += id + ".name=" + text(board.as_object(), "name") + "\n";
      out += id + ".menu.UploadSpeed.921600=921600\n" + id + ".menu.UploadSpeed.115200=115200\n";
    }
  }
  return out;
}

int fail(const std::string& message) {
  // Returns 1 so callers can write "return fail(...)". installTool ignores that value and returns
  // false itself.
  Write(Stream::kStderr, "Error during install: " + message + "\n");
  return 1;
}

// Downloads (into the downloads folder) and installs one tool.
bool installTool(const Context& context, const bj::object& tool, bool checksumFault) {
  // Prints the download lines, with InstallPause between steps, and writes a placeholder archive
  // under the downloads folder. A checksum fault fails after that download and before anything is
  // written under the data folder's "packages" tree.
  const std::string packager = text(tool, "packager");
  const std::string name = text(tool, "name");
  const std::string version = text(tool, "version");
  const std::string ref = packager + ":" + name + "@" + version;
  Line("Downloading missing tool " + ref + "...");
  InstallPause(context);
  WriteText(context.config.downloads / "packages" / (name + "-" + version + ".tar.bz2"),
            "archive of " + ref + "\n");
  Line(ref + " downloaded");
  InstallPause(context);
  if (checksumFault) {
    fail("Cannot install tool " + ref +
         ": testing local archive integrity: testing archive checksum: archive hash differs "
         "from hash in index");
    return false;
  }
  Line("Installing " + ref + "...");
  WriteText(context.config.data / "packages" / packager / "tools" / name / version / "tool.txt",
            ref + "\n");
  Line("Skipping tool configuration....");
  Line(ref + " installed");
  InstallPause(context);
  return true;
}

int installPlatform(const Context& context, const IndexedRelease& release,
                    const std::string& previous) {
  // Tool dependencies install first, in index order. The first tool that fails ends the install
  // with status 1, before the platform archive is downloaded.
  const std::string fault = ScenarioText(context, "core_install_fault");
  for (const auto& tool : array(release.entry, "toolsDependencies")) {
    if (tool.is_object() && !installTool(context, tool.as_object(), fault == "checksum")) {
      return 1;
    }
  }
  const std::string ref = release.vendor + ":" + release.architecture + "@" + release.version;
  const fs::path archDir =
      context.config.data / "packages" / release.vendor / "hardware" / release.architecture;
  Line("Downloading packages...");
  WriteText(context.config.downloads / "packages" /
                (release.architecture + "-" + release.version + ".tar.bz2"),
            "archive of " + ref + "\n");
  Line(ref + " downloaded");
  InstallPause(context);
  // A full-disk fault stops after the platform download and before the previous version is
  // removed, so an earlier install stays in place.
  if (fault == "disk_full") {
    return fail("Cannot install platform " + ref + ": installing platform: write " +
                (archDir / release.version / "boards.txt").string() + ": no space left on device");
  }
  // The old version's folder is removed only once the new one is about to be written. A removal
  // error is put into ec and otherwise ignored.
  if (!previous.empty()) {
    Line("Replacing platform " + release.vendor + ":" + release.architecture + "@" + previous +
         " with " + ref + "...");
    std::error_code ec;
    fs::remove_all(archDir / previous, ec);
  }
  Line("Installing platform " + ref + "...");
  WriteText(archDir / release.version / "platform.txt",
            "name=" + text(release.entry, "name") + "\nversion=" + release.version + "\n");
  // "not_listed" writes platform.txt but no boards.txt, and the same success lines are still
  // printed.
  if (fault != "not_listed") {
    WriteText(archDir / release.version / "boards.txt", boardsTxt(release));
  }
  Line("Skipping platform configuration....");
  Line("Platform " + ref + " installed");
  return 0;
}

}  // namespace

int CoreList(const Context& context) {
  // Indexes are read once and matched against every installed platform. With nothing installed,
  // the output is an empty "platforms" array.
  const auto indexed = IndexedReleases(context.config);
  bj::array platforms;
  for (const auto& platform : InstalledPlatforms(context.config)) {
    platforms.push_back(platformJSON(platform, indexed));
  }
  WriteJSON(bj::object{{"platforms", platforms}});
  return 0;
}

int CoreUpdateIndex(const Context& context) {
  bool failed = false;
  // URLMap gives the environment variable's map precedence over the scenario's "url_map".
  const bj::object urlMap = URLMap(context.scenario.doc.if_contains("url_map"));
  // Each additional URL is tried even after an earlier one fails. Its body is saved in the data
  // folder under the URL's base name.
  for (const auto& url : context.config.additionalURLs) {
    const std::string name = baseName(url);
    Fetched fetched = Fetch(url, urlMap);
    boost::system::error_code ec;
    // A body that doesn't parse, or parses to something other than an object, is turned into the
    // "invalid package index" failure, so it is never saved.
    if (fetched.ok && !bj::parse(fetched.body, ec).is_object()) {
      fetched = {false, {}, "Error downloading index '" + url + "': invalid package index"};
    }
    if (fetched.ok && WriteText(context.config.data / name, fetched.body)) {
      Line("Downloading index: " + name + " downloaded");
    } else {
      Write(Stream::kStderr, "Downloading index: " + name + " " + fetched.error + "\n");
      failed = true;
    }
  }
  // Any single failure makes the whole command exit with 1, after every URL has been tried.
  if (failed) {
    Write(Stream::kStderr, "Error updating index: Some indexes could not be updated.\n");
    return 1;
  }
  return 0;
}

int CoreInstall(const Context& context) {
  // Refs start at the third word, so fewer than three words means no platform was named.
  if (context.args.words.size() < 3) {
    WriteError(context.args, "Error: requires at least 1 arg(s), only received 0");
    return 1;
  }
  // Refs are handled in order, and the first failure returns at once, leaving earlier installs
  // done. Indexes and installed platforms are re-read for each ref, so a later ref sees an earlier
  // install.
  for (std::size_t i = 2; i < context.args.words.size(); ++i) {
    const std::string& ref = context.args.words[i];
    std::string vendor;
    std::string arch;
    std::string version;
    if (!splitRef(ref, vendor, arch, version)) {
      Write(Stream::kStderr, "Invalid argument passed: invalid item " + ref + "\n");
      // A malformed ref exits with 7, unlike install failures, which exit with 1.
      return 7;
    }
    std::string error;
    const auto indexed = IndexedReleases(context.config);
    const IndexedRelease* release = pickRelease(indexed, vendor, arch, version, error);
    if (release == nullptr) {
      return fail(error);
    }
    std::string previous;
    for (const auto& platform : InstalledPlatforms(context.config)) {
      if (platform.vendor == vendor && platform.architecture == arch) {
        // If several versions of the platform are listed, the last one listed is taken as the one
        // to replace.
        previous = platform.version;
      }
    }
    // Asking for the version already installed prints a notice and moves on; it is not an error.
    if (previous == release->version) {
      Line("Platform " + vendor + ":" + arch + "@" + previous + " already installed");
      continue;
    }
    if (const int status = installPlatform(context, *release, previous); status != 0) {
      return status;
    }
  }
  return 0;
}

}  // namespace kavrolab::clidouble
