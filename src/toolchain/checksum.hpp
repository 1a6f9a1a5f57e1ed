// SHA-256 of a file and the reading of a release's checksum list.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::toolchain {

// The SHA-256 of the file's whole content as 64 lower-case hex digits.
[[nodiscard]] base::Result<std::string> fileSHA256(const std::filesystem::path& path);

// The digest listed for `fileName` in a checksum list (lines of a digest,
// white space and a file name), in lower case; a later line for the same
// name wins. None when no line of exactly two fields names the file.
[[nodiscard]] std::optional<std::string> checksumFor(std::string_view list,
                                                     std::string_view fileName);

}  // namespace kavrolab::toolchain
