// The user interface language the desktop reports apart from the locale
// variables.
#pragma once

#include <optional>

namespace kavrolab::platform {

// The primary language identifier of the user's interface language (0x21 for
// Indonesian), or nothing when the desktop has no such setting besides the
// environment (the case on Linux).
std::optional<unsigned> UserInterfaceLanguageId();

}  // namespace kavrolab::platform
