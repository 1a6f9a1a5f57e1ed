// The legacy whole-tree checksum that projects may have been locked to.
#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_read.hpp"
#include "base/format.hpp"
#include "base/sha256.hpp"
#include "libraries/official_library.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;

// Folders of old version-control systems, skipped with their contents.
bool isVcsFolder(const std::string& name) {
  // The match is exact and case-sensitive, so "cvs" or "_SVN" are treated as ordinary folders.
  return name == "_svn" || name == "CVS" || name == "_darcs";
}

// Adds the path to a failed read's error, so the caller knows which file broke the checksum.
base::Result<std::string> readForChecksum(const fs::path& path) {
  auto content = base::ReadWholeFile(path);
  if (!content.ok()) {
    return base::Error::Wrap(base::Format("membaca %s gagal", path.string()),
                             std::move(content).error());
  }
  return content;
}

}  // namespace

base::Result<std::string> LegacyChecksum(const fs::path& libraryDir) {
  std::error_code ec;
  fs::recursive_directory_iterator it(libraryDir, ec);
  if (ec) {
    return base::Error(base::Format("membaca folder %s: %s", libraryDir.string(), ec.message()));
  }
  std::vector<std::string> lines;
  // increment(ec) puts iteration errors into `ec` instead of throwing. The loop breaks, and the
  // check after it reports the error.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      break;
    }
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    // symlink_status does not follow links, so a link to a folder has type symlink and is neither
    // descended into nor hashed.
    const auto type = it->symlink_status(ec).type();
    if (ec) {
      break;
    }
    // Any name starting with '.' is skipped, file or folder. For skipped folders,
    // disable_recursion_pending keeps the iterator out of their contents.
    if (name.starts_with('.') || (type == fs::file_type::directory && isVcsFolder(name))) {
      if (type == fs::file_type::directory) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (type != fs::file_type::regular) {
      continue;  // folders add nothing; links, devices and pipes are passed over
    }
    auto content = readForChecksum(path);
    if (!content.ok()) {
      return content.error();
    }
    // The relative, '/'-separated path makes a line such as "src/a.h:<hex>" the same wherever the
    // folder lies and on any platform.
    lines.push_back(path.lexically_relative(libraryDir).generic_string() + ":" +
                    base::Sha256Hex(*content));
  }
  if (ec) {
    return base::Error(base::Format("membaca folder %s: %s", libraryDir.string(), ec.message()));
  }
  // Sorting in byte order removes any dependence on directory iteration order. The lines are
  // joined with '\n' and no trailing break, and an empty folder hashes an empty text.
  std::sort(lines.begin(), lines.end());
  std::string joined;
  for (const auto& line : lines) {
    if (!joined.empty()) {
      joined += '\n';
    }
    joined += line;
  }
  return base::Sha256Hex(joined);
}

}  // namespace kavrolab::libraries
