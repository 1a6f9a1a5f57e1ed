// SHA-256 digests of bytes in memory and of files. OpenSSL computes them;
// its headers stay in the source file.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::base {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<unsigned char, kSha256Size>;

// The raw 32-byte digest of `bytes`.
[[nodiscard]] Sha256Digest Sha256(std::string_view bytes);

// The digest of `bytes` as 64 lower-case hex digits.
[[nodiscard]] std::string Sha256Hex(std::string_view bytes);

// The digest of the file's whole content as 64 lower-case hex digits. The
// file is read in blocks, so an archive of any size costs a fixed amount of
// memory. Errors: "open <path>: <reason>", "read <path>: <reason>".
[[nodiscard]] Result<std::string> FileSha256Hex(const std::filesystem::path& path);

}  // namespace kavrolab::base
