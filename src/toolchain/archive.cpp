// Archive reading with libarchive, loaded on the first extraction: one
// reader type, set up for ZIP or for tar in gzip, walked entry by entry until
// the wanted file.
#include "toolchain/archive.hpp"

#include <fstream>
#include <memory>
#include <vector>

#include "base/format.hpp"
#include "dynlib/archive_library.hpp"

namespace kavrolab::toolchain {
namespace {

// Used both as the block size libarchive reads the file in and as the size of writeLimited's copy
// buffer.
constexpr std::size_t kCopyBlock = 256 * 1024;
constexpr std::string_view kTooLarge = "berkas terlalu besar";

using dynlib::ArchiveLibrary;
using Reader = std::unique_ptr<struct archive, decltype(ArchiveLibrary::readFree)>;

base::Error archiveError(const ArchiveLibrary& lib, struct archive* reader) {
  const char* text = lib.errorString(reader);
  return base::Error(text != nullptr ? text : "archive read error");
}

// Reads errno when called, so it belongs right after the failing file operation.
base::Error fileError(std::string_view op, const std::filesystem::path& path) {
  return base::Error(
      base::Format("%s %s: %s", op, path.string(), std::generic_category().message(errno)));
}

// Splits at the last slash or backslash, so a/b\c.bin gives c.bin and a path with neither is
// returned whole.
std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

enum class Kind { kZip, kTarGz };

// Finds the wanted entry and copies it; the reader is positioned on it.
base::Status extract(Kind kind, const std::filesystem::path& archive, std::string_view name,
                     const std::filesystem::path& destination, std::uintmax_t limit) {
  auto loaded = dynlib::Archive();
  if (!loaded.ok()) {
    return loaded.error();
  }
  const ArchiveLibrary& lib = **loaded;
  Reader reader(lib.readNew(), lib.readFree);
  if (kind == Kind::kZip) {
    lib.readSupportFormatZip(reader.get());
  } else {
    // The gzip filter undoes the compression so the tar format reader sees plain tar data.
    lib.readSupportFilterGzip(reader.get());
    lib.readSupportFormatTar(reader.get());
  }
  if (lib.readOpenFilename(reader.get(), archive.c_str(), kCopyBlock) != ARCHIVE_OK) {
    return archiveError(lib, reader.get());
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int rc = lib.readNextHeader(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) {
      return base::Error(base::Format("%s tidak ada di arsip", name));
    }
    // Warnings are tolerated and the entry is still examined; only worse codes stop the walk.
    if (rc < ARCHIVE_WARN) {
      return archiveError(lib, reader.get());
    }
    const char* path = lib.entryPathname(entry);
    const auto type = lib.entryFiletype(entry);
    // In a ZIP anything but a folder qualifies; in a tar only regular files, so links there are
    // passed over.
    const bool wantedType = kind == Kind::kZip ? type != AE_IFDIR : type == AE_IFREG;
    // The first match wins; later entries with the same base name are never reached.
    if (path == nullptr || !wantedType || baseName(path) != name) {
      continue;
    }
    // The reader stays alive until writeLimited returns, so the lambda can hold its raw pointer.
    struct archive* raw = reader.get();
    return writeLimited(
        destination,
        [&lib, raw](char* buffer, std::size_t size) -> base::Result<std::size_t> {
          // Reads the entry the loop stopped on; 0 at its end serves as ByteSource's end of data.
          const la_ssize_t got = lib.readData(raw, buffer, size);
          if (got < 0) {
            return archiveError(lib, raw);
          }
          return static_cast<std::size_t>(got);
        },
        limit);
  }
}

}  // namespace

base::Status writeLimited(const std::filesystem::path& destination, const ByteSource& source,
                          std::uintmax_t limit) {
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!out) {
    return fileError("open", destination);
  }
  namespace fs = std::filesystem;
  // A failure to set the mode is ignored and the copy goes ahead.
  std::error_code ignored;
  fs::permissions(destination,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ignored);
  std::vector<char> block(kCopyBlock);
  std::uintmax_t copied = 0;
  // Asks for at most one byte beyond the limit, which is enough to detect a source that is too
  // large: with limit 10 and 10 bytes copied, want is 1, and one more byte makes copied 11 and
  // ends the loop.
  while (copied <= limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), limit + 1 - copied));
    auto got = source(block.data(), want);
    if (!got.ok()) {
      return got.error();
    }
    if (*got == 0) {
      break;
    }
    if (!out.write(block.data(), static_cast<std::streamsize>(*got))) {
      return fileError("write", destination);
    }
    copied += *got;
  }
  // The extra byte is already written, and the file stays for the caller to remove.
  if (copied > limit) {
    return base::Error(std::string(kTooLarge));
  }
  // Closing flushes the buffered tail, so a failed flush is reported here.
  out.close();
  if (!out) {
    return fileError("close", destination);
  }
  return base::Ok();
}

base::Status extractZipFile(const std::filesystem::path& archive, std::string_view name,
                            const std::filesystem::path& destination, std::uintmax_t limit) {
  return extract(Kind::kZip, archive, name, destination, limit);
}

base::Status extractTarGzFile(const std::filesystem::path& archive, std::string_view name,
                              const std::filesystem::path& destination, std::uintmax_t limit) {
  return extract(Kind::kTarGz, archive, name, destination, limit);
}

}  // namespace kavrolab::toolchain
