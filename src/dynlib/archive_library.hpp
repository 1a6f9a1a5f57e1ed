// libarchive, opened the first time an archive is read rather than when the
// process starts: only toolchain installs extract anything.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::dynlib {

inline constexpr std::string_view kArchiveSoname = "libarchive.so.13";

// The libarchive functions the agent calls, each with the exact type of its
// declaration.
struct ArchiveLibrary {
  decltype(&::archive_read_new) readNew = nullptr;
  decltype(&::archive_read_free) readFree = nullptr;
  decltype(&::archive_read_support_format_zip) readSupportFormatZip = nullptr;
  decltype(&::archive_read_support_format_tar) readSupportFormatTar = nullptr;
  decltype(&::archive_read_support_filter_gzip) readSupportFilterGzip = nullptr;
  decltype(&::archive_read_open_filename) readOpenFilename = nullptr;
  decltype(&::archive_read_next_header) readNextHeader = nullptr;
  decltype(&::archive_read_data) readData = nullptr;
  decltype(&::archive_error_string) errorString = nullptr;
  decltype(&::archive_entry_pathname) entryPathname = nullptr;
  decltype(&::archive_entry_filetype) entryFiletype = nullptr;
};

// libarchive, loaded by the first call. Every later call returns the same
// table, or the same error when that failed.
[[nodiscard]] base::Result<const ArchiveLibrary*> Archive();

// Opens `soname` and binds every member of the table. Errors name the
// library and what failed ("load <soname>: ...").
[[nodiscard]] base::Result<ArchiveLibrary> LoadArchiveLibrary(const std::string& soname);

}  // namespace kavrolab::dynlib
