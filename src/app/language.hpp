// Whether the user reads Indonesian: decides the desktop texts (message
// boxes, tray). Decided once at start.
#pragma once

#include <optional>

#include "platform/environment.hpp"

namespace kavrolab::app {

// The first non-empty of LC_ALL, LC_MESSAGES, LANG and LANGUAGE decides: it
// means Indonesian when it begins with "id" or "in" in any letter case. With
// none set, the desktop's interface language decides (0x21 in the low ten
// bits, or 0 when the desktop could not tell); without one, it is English.
bool DetectIndonesian(const platform::EnvLookup& env, std::optional<unsigned> uiLanguageId);

}  // namespace kavrolab::app
