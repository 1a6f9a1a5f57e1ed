// Installed platforms on disk, in the CLI's own folder layout.
#include "toolchain/platforms.hpp"

#include <algorithm>
#include <system_error>

namespace kavrolab::toolchain {
namespace fs = std::filesystem;
namespace {

// A vendor or architecture that stays one folder name below its parent.
bool safeSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

fs::path PlatformDir(const base::Layout& layout, std::string_view id) {
  const auto colon = id.find(':');
  if (colon == std::string_view::npos) {
    return {};
  }
  const auto vendor = id.substr(0, colon);
  const auto architecture = id.substr(colon + 1);
  if (!safeSegment(vendor) || !safeSegment(architecture)) {
    return {};
  }
  return layout.Data / "packages" / fs::path(vendor) / "hardware" / fs::path(architecture);
}

std::vector<std::string> InstalledVersionsOnDisk(const base::Layout& layout, std::string_view id) {
  const fs::path dir = PlatformDir(layout, id);
  std::vector<std::string> versions;
  if (dir.empty()) {
    return versions;
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // The entry itself must be a folder; a link to one is not a version.
    std::error_code statEc;
    if (!fs::is_directory(it->symlink_status(statEc))) {
      continue;
    }
    if (fs::exists(it->path() / "boards.txt", statEc)) {
      versions.push_back(it->path().filename().string());
    }
  }
  std::sort(versions.begin(), versions.end());
  return versions;
}

}  // namespace kavrolab::toolchain
