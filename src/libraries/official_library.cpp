// The carried official library: version, checks, install through a
// temporary sibling folder and a rename.
#include "libraries/official_library.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "base/file_read.hpp"
#include "base/format.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "libraries/manifest.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;

// Manifest paths have no top folder, so "src/a.h" in the manifest is looked up among carried
// entries as "KavroLab/src/a.h".
constexpr std::string_view kTopPrefix = "KavroLab/";
constexpr std::string_view kManifestPath = "KavroLab/MANIFEST.sha256";
constexpr std::string_view kPropertiesPath = "KavroLab/library.properties";
constexpr std::string_view kVersionKey = "version=";
// Longer lines end the scan of library.properties.
constexpr std::size_t kMaxPropertiesLine = 64 * 1024;

// Folders get 0755 and files (kFileMode) 0644.
constexpr auto kFolderMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
constexpr auto kFileMode =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

base::Error fsError(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return base::Error(base::Format("%s %s: %s", what, path.string(), ec.message()));
}

// create_directories also succeeds when the folder already exists. The permissions are then still
// applied, and an error from either step is reported.
base::Status makeFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) {
    fs::permissions(path, kFolderMode, ec);
  }
  if (ec) {
    return fsError("membuat folder", path, ec);
  }
  return base::Ok();
}

// The inner block closes the stream before permissions are set. Checking `out` after close()
// catches a failed open, write or flush.
base::Status writeFile(const fs::path& path, std::string_view content) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) {
      return base::Error(base::Format("menulis berkas %s gagal", path.string()));
    }
  }
  std::error_code ec;
  fs::permissions(path, kFileMode, ec);
  if (ec) {
    return fsError("mengatur izin berkas", path, ec);
  }
  return base::Ok();
}

// Errors are dropped, so removing a path that does not exist is no failure.
void removeAllQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

OfficialLibrary::OfficialLibrary() : OfficialLibrary(EmbeddedTree()) {}

OfficialLibrary::OfficialLibrary(std::span<const EmbeddedEntry> tree) : tree_(tree) {}

fs::path OfficialLibrary::InstalledPath(const fs::path& librariesDir) {
  return librariesDir / kOfficialName;
}

// A linear scan by exact path. A folder entry gives nullptr, so to callers a folder path looks
// like an absent file.
const EmbeddedEntry* OfficialLibrary::find(std::string_view path) const {
  const auto it = std::find_if(tree_.begin(), tree_.end(),
                               [path](const EmbeddedEntry& entry) { return entry.path == path; });
  return it == tree_.end() || it->directory ? nullptr : &*it;
}

base::Result<std::string_view> OfficialLibrary::carriedManifest() const {
  const auto* entry = find(kManifestPath);
  if (entry == nullptr) {
    return base::Error(base::Format("membaca %s: berkas tidak ada di dalam agent", kManifestPath));
  }
  return entry->content;
}

// The first line starting exactly with "version=" wins. "version= 1.2.0\r" gives "1.2.0", but "
// version=1.2.0" does not match.
std::string OfficialLibrary::Version() const {
  const auto* entry = find(kPropertiesPath);
  if (entry == nullptr) {
    return {};
  }
  std::string_view text = entry->content;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // A single overlong line ends the scan with an empty version, even if a "version=" line
    // follows it.
    if (line.size() > kMaxPropertiesLine) {
      return {};
    }
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (line.starts_with(kVersionKey)) {
      return std::string(base::TrimSpace(line.substr(kVersionKey.size())));
    }
  }
  return {};
}

base::Status OfficialLibrary::VerifyEmbedded() const {
  auto manifest = carriedManifest();
  if (!manifest.ok()) {
    return manifest.error();
  }
  // Only paths listed in the manifest are checked. Carried files the manifest does not list are
  // ignored.
  for (const auto& [path, digest] : parseManifest(*manifest)) {
    const auto* entry = find(std::string(kTopPrefix) + path);
    if (entry == nullptr) {
      return base::Error(base::Format("berkas library %s hilang", path));
    }
    if (base::Sha256Hex(entry->content) != digest) {
      return base::Error(base::Format("checksum library %s tidak cocok", path));
    }
  }
  return base::Ok();
}

base::Status OfficialLibrary::Verify(const fs::path& libraryDir) const {
  auto manifest = carriedManifest();
  if (!manifest.ok()) {
    return manifest.error();
  }
  // Any read failure, not only a missing file, is reported as "hilang".
  for (const auto& [path, digest] : parseManifest(*manifest)) {
    const auto content = base::ReadWholeFile(libraryDir / path);
    if (!content.ok()) {
      return base::Error(base::Format("berkas %s hilang", path));
    }
    if (base::Sha256Hex(*content) != digest) {
      return base::Error(base::Format("berkas %s berubah", path));
    }
  }
  return base::Ok();
}

InstallResult OfficialLibrary::Install(const fs::path& librariesDir) {
  std::lock_guard lock(installMu_);
  return installLocked(librariesDir);
}

// Removing the copy first makes installLocked's initial Verify fail, so Reinstall always writes a
// fresh copy instead of keeping an intact one.
base::Status OfficialLibrary::Reinstall(const fs::path& librariesDir) {
  std::lock_guard lock(installMu_);
  removeAllQuietly(InstalledPath(librariesDir));
  return installLocked(librariesDir).Status;
}

InstallResult OfficialLibrary::installLocked(const fs::path& librariesDir) {
  const fs::path target = InstalledPath(librariesDir);
  // An intact copy gives a default InstallResult with Installed false, and nothing is touched.
  if (Verify(target).ok()) {
    return {};
  }
  fs::path temp = target;
  temp += kTempSuffix;
  // A temporary folder left by an earlier attempt is cleared so writeTree starts from nothing.
  removeAllQuietly(temp);
  if (auto written = writeTree(temp); !written.ok()) {
    removeAllQuietly(temp);
    return {.Installed = false, .Status = written.error()};
  }
  // The old copy is removed first because rename cannot put a folder onto an existing non-empty
  // one. Between these two steps the target folder does not exist.
  removeAllQuietly(target);
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    return {.Installed = false, .Status = fsError("memindahkan folder", temp, ec)};
  }
  // Installed is true once the rename succeeds, even when the following check fails; callers read
  // Status for that.
  return {.Installed = true, .Status = Verify(target)};
}

// The tree's sort order puts each folder before its contents, so makeFolder creates a parent
// before writeFile writes into it. "KavroLab" maps to `temp` itself, and "KavroLab/src/a.h" maps
// to temp/"src/a.h".
base::Status OfficialLibrary::writeTree(const fs::path& temp) const {
  for (const auto& entry : tree_) {
    std::string_view relative = entry.path;
    if (relative == kOfficialName) {
      relative = {};
    } else if (relative.starts_with(kTopPrefix)) {
      relative.remove_prefix(kTopPrefix.size());
    } else {
      continue;  // not part of the library
    }
    const fs::path destination = relative.empty() ? temp : temp / relative;
    if (entry.directory) {
      KAVROLAB_RETURN_IF_ERROR(makeFolder(destination));
    } else {
      KAVROLAB_RETURN_IF_ERROR(writeFile(destination, entry.content));
    }
  }
  return base::Ok();
}

}  // namespace kavrolab::libraries
