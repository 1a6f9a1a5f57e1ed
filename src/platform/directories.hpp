// Folder creation with owner-only permissions.
#pragma once

#include <filesystem>
#include <system_error>

namespace kavrolab::platform {

// Creates `path` and every missing parent with mode 0700. An existing folder
// is not an error; anything else standing in the way is.
void CreateDirectoriesOwnerOnly(const std::filesystem::path& path, std::error_code& ec);

}  // namespace kavrolab::platform
