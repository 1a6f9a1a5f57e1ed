// The two UTC time stamp forms of the agent's documents: whole seconds for
// the data files and the status document ("2025-03-01T07:05:09Z"), three
// digits of milliseconds for operation and build documents
// ("2024-05-01T09:03:07.250Z"). Fractions are cut, never rounded.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <string>

#include "base/clock.hpp"

namespace kavrolab::base {

using SystemTime = TimePoint;

// The zero time: a time stamp that has not been set yet.
inline constexpr SystemTime kZeroTime{};

// RFC 3339 in UTC with whole seconds and "Z".
[[nodiscard]] std::string FormatUTCSeconds(SystemTime when);

// RFC 3339 in UTC with exactly three digits of milliseconds and "Z".
[[nodiscard]] std::string FormatUTCMillis(SystemTime when);

// JSON null for the zero time, otherwise FormatUTCMillis as a string.
[[nodiscard]] boost::json::value isoOrEmpty(SystemTime when);

}  // namespace kavrolab::base
