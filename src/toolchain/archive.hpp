// Extraction of one named file from a release archive (ZIP, or tar in gzip)
// with a size cap, so that a hostile or broken archive cannot fill the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::toolchain {

// The most an extracted file may hold.
inline constexpr std::uintmax_t kMaxExtractedSize = 512ull * 1024 * 1024;

// Reads up to `size` bytes into `buffer`; 0 at the end of the data.
using ByteSource = std::function<base::Result<std::size_t>(char* buffer, std::size_t size)>;

// Copies at most limit + 1 bytes of `source` into `destination` (created or
// truncated, mode 0755). Errors: the read or file error; "berkas terlalu
// besar" when the source holds more than `limit` bytes. The file is left on
// disk on failure for the caller to remove.
[[nodiscard]] base::Status writeLimited(const std::filesystem::path& destination,
                                        const ByteSource& source, std::uintmax_t limit);

// Extracts the first non-folder entry of a ZIP whose base name (after the
// last "/" or "\") is exactly `name`. Errors: the archive's error; "<name>
// tidak ada di arsip"; those of writeLimited.
[[nodiscard]] base::Status extractZipFile(const std::filesystem::path& archive,
                                          std::string_view name,
                                          const std::filesystem::path& destination,
                                          std::uintmax_t limit = kMaxExtractedSize);

// As extractZipFile for a gzip-compressed tar, taking the first regular file
// entry with that base name.
[[nodiscard]] base::Status extractTarGzFile(const std::filesystem::path& archive,
                                            std::string_view name,
                                            const std::filesystem::path& destination,
                                            std::uintmax_t limit = kMaxExtractedSize);

}  // namespace kavrolab::toolchain
