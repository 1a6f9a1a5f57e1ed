// The libarchive table, bound once per process and immutable afterwards.
#include "dynlib/archive_library.hpp"

#include "dynlib/symbol_binder.hpp"

namespace kavrolab::dynlib {

// The binder skips every bind after the first missing symbol, so the error names that one symbol,
// wrapped as "load libarchive.so.13: <reason>" when called with kArchiveSoname.
base::Result<ArchiveLibrary> LoadArchiveLibrary(const std::string& soname) {
  std::string error;
  const auto library = platform::SharedLibrary::Load(soname, error);
  if (!library) {
    return LoadError(soname, error);
  }
  ArchiveLibrary table;
  SymbolBinder bind(*library);
  bind(table.readNew, "archive_read_new");
  bind(table.readFree, "archive_read_free");
  bind(table.readSupportFormatZip, "archive_read_support_format_zip");
  bind(table.readSupportFormatTar, "archive_read_support_format_tar");
  bind(table.readSupportFilterGzip, "archive_read_support_filter_gzip");
  bind(table.readOpenFilename, "archive_read_open_filename");
  bind(table.readNextHeader, "archive_read_next_header");
  bind(table.readData, "archive_read_data");
  bind(table.errorString, "archive_error_string");
  bind(table.entryPathname, "archive_entry_pathname");
  bind(table.entryFiletype, "archive_entry_filetype");
  if (!bind.ok()) {
    return LoadError(soname, bind.error());
  }
  return table;
}

base::Result<const ArchiveLibrary*> Archive() {
  // A function-local static is initialised once even under concurrent first calls; a failed load
  // is cached too, so later calls return the same error without retrying, and the returned pointer
  // stays valid until the process ends.
  static const base::Result<ArchiveLibrary> loaded =
      LoadArchiveLibrary(std::string(kArchiveSoname));
  if (!loaded.ok()) {
    return loaded.error();
  }
  return &loaded.value();
}

}  // namespace kavrolab::dynlib
