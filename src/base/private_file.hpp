// Files only the user may read: settings, state and the session and control
// secrets are rewritten in place and left readable and writable by the
// owner alone.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::base {

// Replaces the content of `path` with `bytes` and sets its permissions to
// 0600 before the content is written.
[[nodiscard]] base::Status WritePrivateFile(const std::filesystem::path& path,
                                            std::string_view bytes);

}  // namespace kavrolab::base
