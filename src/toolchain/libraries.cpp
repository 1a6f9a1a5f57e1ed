// Reading the CLI's library list and classifying failed library installs.
#include "toolchain/libraries.hpp"

#include <algorithm>
#include <cctype>

#include "base/last_lines.hpp"
#include "toolchain/cli_patterns.hpp"
#include "toolchain/json_fields.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::toolchain {
namespace bj = boost::json;

namespace {

constexpr std::string_view kLocationPrefix = "LIBRARY_LOCATION_";

// Removes a single leading prefix, e.g. "LIBRARY_LOCATION_USER" becomes "USER"; any other text is
// returned unchanged.
std::string withoutPrefix(std::string location) {
  if (location.starts_with(kLocationPrefix)) {
    location.erase(0, kLocationPrefix.size());
  }
  return location;
}

// Compares byte by byte after std::tolower on unsigned char values, so the match ignores case only
// for single-byte letters.
bool containsNoCase(std::string_view text, std::string_view needle) {
  return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

}  // namespace

bj::object LibraryJSON(const Library& library) {
  bj::object out;
  out["name"] = library.Name;
  out["version"] = library.Version;
  // InstallDir is never written here, and an empty location is left out.
  if (!library.Location.empty()) {
    out["location"] = library.Location;
  }
  return out;
}

base::Result<std::vector<Library>> ParseLibraryList(std::string_view json) {
  auto doc = json_fields::ParseObject(json);
  if (!doc.ok()) {
    return doc.error();
  }
  std::vector<Library> libraries;
  for (const auto& item : json_fields::Array(*doc, "installed_libraries")) {
    if (!item.is_object()) {
      continue;
    }
    // A missing or non-object "library" member reads as the shared empty object, so such an entry
    // becomes a Library with all fields empty rather than being skipped.
    const bj::object& library = json_fields::Object(item.as_object(), "library");
    libraries.push_back({json_fields::Text(library, "name"), json_fields::Text(library, "version"),
                         withoutPrefix(json_fields::Text(library, "location")),
                         json_fields::Text(library, "install_dir")});
  }
  return libraries;
}

std::string LibraryRef(std::string_view name, std::string_view version) {
  std::string ref(name);
  // With an empty version the reference is the bare name, with no "@".
  if (!version.empty()) {
    ref += '@';
    ref += version;
  }
  return ref;
}

base::Error ClassifyLibraryInstall(std::string_view ref, std::string_view output,
                                   std::string_view maskedOutput) {
  // The test runs on the raw output, and this branch also takes its 4-line detail from the raw
  // output; the other branch uses the 6-line masked output.
  if (containsNoCase(output, "not found")) {
    return base::Error::Coded(
        std::string(kCodeLibraryNotFound),
        "Library " + std::string(ref) + " tidak ditemukan di Library Manager.",
        base::lastLines(output, 4));
  }
  return base::Error::Coded(std::string(kCodeLibraryInstallFailed),
                            "Library " + std::string(ref) + " gagal dipasang.",
                            base::lastLines(maskedOutput, 6));
}

base::Result<std::vector<Library>> Manager::InstalledLibraries(const base::CancellationToken& token,
                                                               std::string_view fqbn) const {
  // "--fqbn" and its value are appended only when fqbn is non-empty.
  std::vector<std::string> args = {"lib", "list", "--all", "--format", "json"};
  if (!fqbn.empty()) {
    args.emplace_back("--fqbn");
    args.emplace_back(fqbn);
  }
  const CLIResult run = Run(token, args);
  if (!run.status.ok()) {
    return run.status.error();
  }
  return ParseLibraryList(run.output);
}

base::Status Manager::UpdateLibraryIndex(const base::CancellationToken& token,
                                         const LineCallback& onLine) {
  // The configuration is written before the CLI is run with "--config-file", and a write failure
  // returns before the update starts.
  KAVROLAB_RETURN_IF_ERROR(WriteConfig());
  const CLIResult run = Stream(token, onLine, {"lib", "update-index"});
  if (run.status.ok()) {
    return base::Ok();
  }
  // A cancelled run returns the token's error instead of the coded index error.
  if (token.Done()) {
    return token.Err();
  }
  return base::Error::Coded(std::string(kCodeLibraryIndexUpdateFailed),
                            "Indeks Library Manager tidak dapat diunduh. Periksa koneksi internet.",
                            base::lastLines(run.output, 6));
}

base::Status Manager::InstallLibrary(const base::CancellationToken& token, std::string_view name,
                                     std::string_view version, const LineCallback& onLine) {
  // Refused before waiting for the lock: a text starting with "-" could be
  // read as an option, and there is nothing to wait for.
  if (name.starts_with('-') || version.starts_with('-')) {
    return base::Error::Coded(std::string(kCodeLibraryInvalid), "Nama library tidak valid.");
  }
  // The exclusive lock is held to the end of the function, covering the run and the classification
  // of its output.
  const auto exclusive = LockExclusive();
  const std::string ref = LibraryRef(name, version);
  const base::HomeMask& mask = options_.homeMask;
  // Each line has its terminal escapes stripped and the home mask applied before onLine sees it.
  // The "--" ends option parsing, so ref is always read as a name.
  const CLIResult run =
      Stream(token, [&](std::string_view line) { onLine(mask.Apply(StripTerminalEscapes(line))); },
             {"lib", "install", "--", ref});
  if (run.status.ok()) {
    return base::Ok();
  }
  if (token.Done()) {
    return token.Err();
  }
  return ClassifyLibraryInstall(ref, run.output, mask.Apply(run.output));
}

}  // namespace kavrolab::toolchain
