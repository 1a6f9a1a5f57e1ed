// Counting tool dependencies in the cached board-manager indexes.
#include "toolchain/index_files.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_read.hpp"
#include "toolchain/json_fields.hpp"

namespace kavrolab::toolchain {
namespace bj = boost::json;
namespace fs = std::filesystem;

namespace {

// Lists the entries directly in dataDir that pass IsIndexFileName and are regular files, sorted so
// that CountIndexTools searches them in a fixed name order. A directory that cannot be opened, or
// an iteration error, ends the list with what was found so far; a stat error on one entry makes
// is_regular_file false, so that entry is skipped.
std::vector<fs::path> indexFiles(const fs::path& dataDir) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dataDir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code statEc;
    if (IsIndexFileName(it->path().filename().string()) && it->is_regular_file(statEc)) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Package names are compared to vendor exactly, and entries that are not objects are skipped. The
// first platform whose architecture and version both match decides the result, so a match with an
// absent or empty "toolsDependencies" gives 0, while -1 means this document has no match at all.
int countIn(const bj::object& doc, std::string_view vendor, std::string_view architecture,
            std::string_view version) {
  for (const auto& package : json_fields::Array(doc, "packages")) {
    if (!package.is_object() || json_fields::Text(package.as_object(), "name") != vendor) {
      continue;
    }
    for (const auto& platform : json_fields::Array(package.as_object(), "platforms")) {
      if (!platform.is_object()) {
        continue;
      }
      const auto& p = platform.as_object();
      if (json_fields::Text(p, "architecture") == architecture &&
          json_fields::Text(p, "version") == version) {
        return static_cast<int>(json_fields::Array(p, "toolsDependencies").size());
      }
    }
  }
  return -1;
}

}  // namespace

// The minimum length is 8 + 11 - 1 = 18, which is exactly the length of "package_index.json", so
// the shortest accepted name is the one where both ends share the underscore.
bool IsIndexFileName(std::string_view name) {
  constexpr std::string_view kPrefix = "package_";
  constexpr std::string_view kSuffix = "_index.json";
  // "package_index.json" itself is an index too: the prefix and suffix may
  // share its "_".
  return name.size() >= kPrefix.size() + kSuffix.size() - 1 && name.starts_with(kPrefix) &&
         name.ends_with(kSuffix);
}

int CountToolsInIndex(std::string_view indexText, std::string_view vendor,
                      std::string_view architecture, std::string_view version) {
  // The default allocator: measured faster on multi-megabyte indexes than
  // a monotonic arena.
  boost::system::error_code ec;
  const bj::value doc = bj::parse(indexText, ec);
  if (ec || !doc.is_object()) {
    return -1;
  }
  return countIn(doc.as_object(), vendor, architecture, version);
}

int CountIndexTools(const fs::path& dataDir, std::string_view vendor, std::string_view architecture,
                    std::string_view version) {
  if (version.empty()) {
    return 0;
  }
  for (const auto& file : indexFiles(dataDir)) {
    const auto text = base::ReadWholeFile(file);
    if (!text.ok()) {
      continue;
    }
    // A file with no match or unparsable text gives -1, and the search moves on to the next file;
    // the first non-negative count wins, even 0.
    if (const int tools = CountToolsInIndex(*text, vendor, architecture, version); tools >= 0) {
      return tools;
    }
  }
  return 0;
}

}  // namespace kavrolab::toolchain
