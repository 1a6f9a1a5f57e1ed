// The official device library "KavroLab" carried inside the agent: its
// version, the check of the carried copy, and installing and checking the
// copy in the Arduino libraries folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "libraries/embedded_tree.hpp"

namespace kavrolab::libraries {

// The folder name in the libraries folder, and the library's name.
inline constexpr std::string_view kOfficialName = "KavroLab";
// Appended to the installed folder's path while an install is written.
inline constexpr std::string_view kTempSuffix = ".tmp";

// What Install did: Installed is true only when files were written; Status
// is the failure, or after writing the check of the new copy.
struct [[nodiscard]] InstallResult {
  bool Installed = false;
  base::Status Status;
};

// Owns the install lock: one Install or Reinstall runs at a time in the
// process, as they share one temporary folder. The other operations need
// no lock.
class OfficialLibrary {
 public:
  // The tree compiled into this executable.
  OfficialLibrary();
  // Another tree (sorted like EmbeddedTree()); it must outlive the object.
  explicit OfficialLibrary(std::span<const EmbeddedEntry> tree);

  OfficialLibrary(const OfficialLibrary&) = delete;
  OfficialLibrary& operator=(const OfficialLibrary&) = delete;

  // The "version=" of the carried library.properties; empty when absent.
  [[nodiscard]] std::string Version() const;

  // Checks every carried file against the carried manifest: "berkas
  // library %s hilang" when a listed file is absent, "checksum library %s
  // tidak cocok" when its digest differs.
  [[nodiscard]] base::Status VerifyEmbedded() const;

  // Checks an installed copy (the "KavroLab" folder itself) against the
  // carried manifest: "berkas %s hilang" when a listed file cannot be read,
  // "berkas %s berubah" when it differs. Files not listed are ignored.
  [[nodiscard]] base::Status Verify(const std::filesystem::path& libraryDir) const;

  // Makes sure `librariesDir`/KavroLab is an intact copy; writes nothing
  // when it already is. A new copy is written into "KavroLab.tmp" and
  // renamed into place.
  InstallResult Install(const std::filesystem::path& librariesDir);

  // Removes the installed copy and installs afresh.
  [[nodiscard]] base::Status Reinstall(const std::filesystem::path& librariesDir);

  // The folder the library is installed in under `librariesDir`.
  [[nodiscard]] static std::filesystem::path InstalledPath(
      const std::filesystem::path& librariesDir);

 private:
  [[nodiscard]] const EmbeddedEntry* find(std::string_view path) const;
  [[nodiscard]] base::Result<std::string_view> carriedManifest() const;
  InstallResult installLocked(const std::filesystem::path& librariesDir);
  [[nodiscard]] base::Status writeTree(const std::filesystem::path& temp) const;

  std::span<const EmbeddedEntry> tree_;
  std::mutex installMu_;
};

// The older whole-tree checksum of a library folder ("legacy"): SHA-256
// over the sorted "<path>:<sha256>" lines of its regular files, skipping
// hidden entries and "_svn", "CVS" and "_darcs" folders. Independent of
// where the folder is.
[[nodiscard]] base::Result<std::string> LegacyChecksum(const std::filesystem::path& libraryDir);

}  // namespace kavrolab::libraries
