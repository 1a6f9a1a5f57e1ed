// The agent's fixed identity, shown in the log, the status document, the
// instance record and the version output.
#pragma once

#include <string_view>

#include "kavrolab/commit_id.hpp"

namespace kavrolab::base {

inline constexpr std::string_view kDisplayName = "Kavro Lab Local Agent";
inline constexpr std::string_view kServiceName = "kavrolab-agent";
inline constexpr std::string_view kVersion = "3.1.0";
// Seven hexadecimal digits of the source revision, "0000000" when unknown.
inline constexpr std::string_view kCommit = KAVROLAB_COMMIT_ID;

}  // namespace kavrolab::base
