// "lib list", "lib update-index" and "lib install". The library catalogue
// is "library_index.json" in the data folder (written by "lib
// update-index"), else a built-in list of common libraries; the scenario's
// "libraries" (entries in the index's own form: "name", "version",
// "dependencies", "providesIncludes") are added to it. Installed libraries
// live under "<user>/libraries/<name>" with a "library.properties".
// Scenario member "lib_location": "enum" reports locations in the older
// "LIBRARY_LOCATION_USER" form.
#include <algorithm>
#include <set>
#include <sstream>
#include <system_error>

#include "command_set.hpp"
#include "output.hpp"
#include "store.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;
namespace fs = std::filesystem;

// One catalogue release, flattened from index JSON: dependencies are kept as names only, and
// includes as header file names.
struct CatalogueEntry {
  std::string name;
  std::string version;
  std::vector<std::string> dependencies;
  std::vector<std::string> includes;
};

std::string text(const bj::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Used unless a stored index replaces it. ArduinoJson appears twice, so a request without a
// version resolves to 7.2.1.
const bj::array kBuiltinLibraries = {
    {{"name", "ArduinoJson"}, {"version", "6.21.5"}, {"providesIncludes", {"ArduinoJson.h"}}},
    {{"name", "ArduinoJson"}, {"version", "7.2.1"}, {"providesIncludes", {"ArduinoJson.h"}}},
    {{"name", "PubSubClient"}, {"version", "2.8"}, {"providesIncludes", {"PubSubClient.h"}}},
    {{"name", "Servo"}, {"version", "1.2.2"}, {"providesIncludes", {"Servo.h"}}},
    {{"name", "Adafruit NeoPixel"},
     {"version", "1.12.3"},
     {"providesIncludes", {"Adafruit_NeoPixel.h"}}},
    {{"name", "Adafruit Unified Sensor"},
     {"version", "1.1.14"},
     {"providesIncludes", {"Adafruit_Sensor.h"}}},
    {{"name", "DHT sensor library"},
     {"version", "1.4.6"},
     {"dependencies", {{{"name", "Adafruit Unified Sensor"}}}},
     {"providesIncludes", {"DHT.h", "DHT_U.h"}}},
    {{"name", "LiquidCrystal I2C"},
     {"version", "1.1.2"},
     {"providesIncludes", {"LiquidCrystal_I2C.h"}}},
};

bj::array catalogueJSON(const Context& context) {
  // A stored "library_index.json" with a "libraries" array replaces the built-in list entirely. A
  // missing or malformed file leaves the built-in list. Scenario "libraries" are appended after
  // either one.
  bj::array list = kBuiltinLibraries;
  if (const auto stored = ReadText(context.config.data / "library_index.json")) {
    boost::system::error_code ec;
    const bj::value doc = bj::parse(*stored, ec);
    if (!ec && doc.is_object() && doc.as_object().contains("libraries") &&
        doc.as_object().at("libraries").is_array()) {
      list = doc.as_object().at("libraries").as_array();
    }
  }
  if (const auto* extra = context.scenario.doc.if_contains("libraries");
      extra && extra->is_array()) {
    list.insert(list.end(), extra->as_array().begin(), extra->as_array().end());
  }
  return list;
}

std::vector<CatalogueEntry> catalogue(const Context& context) {
  std::vector<CatalogueEntry> out;
  for (const auto& item : catalogueJSON(context)) {
    // Non-object items are skipped. Missing name or version become empty strings, and dependency
    // or include entries of the wrong type are dropped.
    if (!item.is_object()) {
      continue;
    }
    const auto& entry = item.as_object();
    CatalogueEntry library{text(entry, "name"), text(entry, "version"), {}, {}};
    if (const auto* deps = entry.if_contains("dependencies"); deps && deps->is_array()) {
      for (const auto& dep : deps->as_array()) {
        if (dep.is_object()) {
          library.dependencies.push_back(text(dep.as_object(), "name"));
        }
      }
    }
    if (const auto* includes = entry.if_contains("providesIncludes");
        includes && includes->is_array()) {
      for (const auto& include : includes->as_array()) {
        if (include.is_string()) {
          library.includes.emplace_back(include.as_string());
        }
      }
    }
    out.push_back(std::move(library));
  }
  return out;
}

// The newest release of `name`, or the given version; nullptr when absent.
const CatalogueEntry* find(const std::vector<CatalogueEntry>& list, const std::string& name,
                           const std::string& version) {
  const CatalogueEntry* best = nullptr;
  for (const auto& entry : list) {
    if (entry.name != name) {
      continue;
    }
    // Same rule as for platforms: the newest by VersionBefore when no version is given, else an
    // exact match, with a later duplicate winning.
    if (version.empty() ? (!best || VersionBefore(best->version, entry.version))
                        : entry.version == version) {
      best = &entry;
    }
  }
  return best;
}

std::string folderName(std::string name) {
  // Spaces become underscores, e.g. "Adafruit NeoPixel" becomes "Adafruit_NeoPixel". The result
  // names both the download archive and the install folder.
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// name -> version of the installed libraries, with their folders.
struct Installed {
  std::string name;
  std::string version;
  fs::path dir;
};

std::vector<Installed> installedLibraries(const Context& context) {
  std::vector<Installed> out;
  std::vector<fs::path> dirs;
  std::error_code ec;
  // A missing libraries folder sets ec and yields an empty list. Paths are sorted so the listing
  // order is stable.
  for (fs::directory_iterator it(context.config.user / "libraries", ec), end; !ec && it != end;
       it.increment(ec)) {
    dirs.push_back(it->path());
  }
  std::sort(dirs.begin(), dirs.end());
  for (const auto& dir : dirs) {
    const auto properties = ReadText(dir / "library.properties");
    if (!properties) {
      continue;
    }
    // The name defaults to the folder name and is replaced by a "name=" line. The version stays
    // empty without a "version=" line, and later duplicate keys overwrite earlier ones.
    Installed library{dir.filename().string(), "", dir};
    std::istringstream in(*properties);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("name=")) {
        library.name = line.substr(5);
      } else if (line.starts_with("version=")) {
        library.version = line.substr(8);
      }
    }
    out.push_back(std::move(library));
  }
  return out;
}

// The libraries to install for `ref`, dependencies first; empty with the
// real tool's message in `error` when one is missing.
std::vector<const CatalogueEntry*> resolve(const std::vector<CatalogueEntry>& list,
                                           const std::string& ref, std::string& error) {
  const auto at = ref.find('@');
  const std::string name = ref.substr(0, at);
  const std::string version = at == std::string::npos ? "" : ref.substr(at + 1);
  const CatalogueEntry* top = find(list, name, version);
  if (top == nullptr) {
    error = "Error installing " + name + ": Library '" + name + "@" +
            (version.empty() ? "latest" : version) + "' not found";
    return {};
  }
  std::vector<const CatalogueEntry*> order;
  // Only direct dependencies are resolved, each at its newest version and not recursively. With
  // the built-in list, "DHT sensor library" gives Adafruit Unified Sensor 1.1.14 and then DHT
  // sensor library 1.4.6.
  for (const auto& dependency : top->dependencies) {
    const CatalogueEntry* dep = find(list, dependency, "");
    if (dep == nullptr) {
      error =
          "No valid dependencies solution found: dependency '" + dependency + "' is not available";
      return {};
    }
    order.push_back(dep);
  }
  order.push_back(top);
  return order;
}

void installOne(const Context& context, const CatalogueEntry& library) {
  const std::string ref = library.name + "@" + library.version;
  // Only the same name and version counts as installed. Any other version of the library is
  // replaced below.
  for (const auto& installed : installedLibraries(context)) {
    if (installed.name == library.name && installed.version == library.version) {
      Line("Already installed " + ref);
      return;
    }
  }
  Line("Downloading " + ref + "...");
  InstallPause(context);
  WriteText(context.config.downloads / "libraries" /
                (folderName(library.name) + "-" + library.version + ".zip"),
            "archive of " + ref + "\n");
  Line(ref + " downloaded");
  Line("Installing " + ref + "...");
  InstallPause(context);
  const fs::path dir = context.config.user / "libraries" / folderName(library.name);
  std::error_code ec;
  // The whole folder is cleared first, so files of a previously installed version don't remain
  // beside the new stub headers.
  fs::remove_all(dir, ec);
  WriteText(dir / "library.properties",
            "name=" + library.name + "\nversion=" + library.version + "\narchitectures=*\n");
  for (const auto& include : library.includes) {
    WriteText(dir / "src" / include, "#pragma once\n");
  }
  Line("Installed " + ref);
}

}  // namespace

int LibList(const Context& context) {
  // "enum" selects the older location spelling; any other value, or none, gives "user".
  const std::string location =
      ScenarioText(context, "lib_location") == "enum" ? "LIBRARY_LOCATION_USER" : "user";
  bj::array list;
  for (const auto& library : installedLibraries(context)) {
    bj::object entry{{"name", library.name},
                     {"version", library.version},
                     {"install_dir", library.dir.string()},
                     {"source_dir", (library.dir / "src").string()},
                     {"location", location},
                     {"layout", "recursive"}};
    // The "release" member is always an empty object.
    list.push_back(bj::object{{"library", std::move(entry)}, {"release", bj::object()}});
  }
  WriteJSON(bj::object{{"installed_libraries", list}});
  return 0;
}

int LibUpdateIndex(const Context& context) {
  // Persists the merged catalogue, stored or built-in plus the scenario's extras, as the stored
  // index that later calls read.
  Line("Downloading index: library_index.tar.bz2 downloaded");
  WriteText(context.config.data / "library_index.json",
            bj::serialize(bj::object{{"libraries", catalogueJSON(context)}}));
  return 0;
}

int LibInstall(const Context& context) {
  if (context.args.words.size() < 3) {
    WriteError(context.args, "Error: requires at least 1 arg(s), only received 0");
    return 1;
  }
  // The catalogue is built once for all refs. Each ref installs its dependencies first, and the
  // first ref that can't be resolved stops with 1, leaving earlier refs installed.
  const auto list = catalogue(context);
  for (std::size_t i = 2; i < context.args.words.size(); ++i) {
    std::string error;
    const auto order = resolve(list, context.args.words[i], error);
    if (order.empty()) {
      Write(Stream::kStderr, error + "\n");
      return 1;
    }
    for (const auto* library : order) {
      installOne(context, *library);
    }
  }
  return 0;
}

}  // namespace kavrolab::clidouble
