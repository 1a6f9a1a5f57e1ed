// Reading a whole file into memory: settings, records, manifests, PEM
// bundles, the files of a library.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"

namespace kavrolab::base {

// The whole content of `path`, byte for byte. Only regular files (or links
// to one) are read: a folder or a device is refused before it is opened.
// Errors: "open <path>: <reason>" when it is missing or cannot be opened,
// "read <path>: not a regular file", "read <path>: <reason>".
[[nodiscard]] Result<std::string> ReadWholeFile(const std::filesystem::path& path);

}  // namespace kavrolab::base
