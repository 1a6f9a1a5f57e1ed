// Whole-file replacement that readers never see half done: the bytes go to
// a temporary sibling (the name with ".tmp" appended), which is then renamed
// over the file. A failed write leaves the old file as it was.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::base {

// Writes `bytes` to `path` through `path` + ".tmp" with permissions `perms`.
// A leftover temporary file from an interrupted write is replaced.
[[nodiscard]] Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes,
                                     std::filesystem::perms perms);

}  // namespace kavrolab::base
