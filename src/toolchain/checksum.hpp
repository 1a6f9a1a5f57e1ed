// Reading a release's checksum list (the digests themselves are
// base::FileSha256Hex's).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrolab::toolchain {

// The digest listed for `fileName` in a checksum list (lines of a digest,
// white space and a file name), in lower case; a later line for the same
// name wins. None when no line of exactly two fields names the file.
[[nodiscard]] std::optional<std::string> checksumFor(std::string_view list,
                                                     std::string_view fileName);

}  // namespace kavrolab::toolchain
