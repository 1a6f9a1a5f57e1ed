// Builds small ZIP and tar.gz archives for tests with libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavrolab::toolchain::testing {

struct ArchiveEntry {
  std::string path;
  std::string content;
  enum class Type { kFile, kFolder, kSymlink } type = Type::kFile;
  std::string linkTarget;
};

enum class ArchiveFormat { kZip, kTarGz };

inline void WriteArchive(const std::filesystem::path& out, ArchiveFormat format,
                         const std::vector<ArchiveEntry>& entries) {
  struct archive* writer = archive_write_new();
  if (format == ArchiveFormat::kZip) {
    archive_write_set_format_zip(writer);
  } else {
    archive_write_set_format_pax_restricted(writer);
    archive_write_add_filter_gzip(writer);
  }
  if (archive_write_open_filename(writer, out.c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    throw std::runtime_error("cannot write " + out.string());
  }
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.type) {
      case ArchiveEntry::Type::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0755);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Type::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ArchiveEntry::Type::kSymlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.linkTarget.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (e.type == ArchiveEntry::Type::kFile && !e.content.empty()) {
      archive_write_data(writer, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

}  // namespace kavrolab::toolchain::testing
