// Where the Arduino CLI keeps installed board platforms (cores) in its data
// folder, and which versions of one platform are there. A look at the disk
// that needs no CLI run, for the places where speed matters: the status
// document, the direct build check, the toolchain install and the self-test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/layout.hpp"

namespace kavrolab::toolchain {

// The folder "packages/<vendor>/hardware/<architecture>" under the CLI's
// data folder for the platform identifier "vendor:architecture" (split at
// the first ":"). Empty for a malformed identifier: one without ":", or
// whose vendor or architecture is empty, ".", "..", or holds "/", "\" or a
// NUL byte, so that an identifier from a request never points elsewhere.
[[nodiscard]] std::filesystem::path PlatformDir(const base::Layout& layout, std::string_view id);

// The versions of the platform present on disk, in name order: the folders
// under PlatformDir that hold an entry named "boards.txt". Empty when the
// identifier is malformed or the folder cannot be listed; never fails.
[[nodiscard]] std::vector<std::string> InstalledVersionsOnDisk(const base::Layout& layout,
                                                               std::string_view id);

}  // namespace kavrolab::toolchain
