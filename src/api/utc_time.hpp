// The time stamp form of the data files, the status document and session
// expiry: UTC, RFC 3339 with whole seconds, e.g. "2025-03-01T07:20:09Z".
#pragma once

#include <chrono>
#include <string>

namespace kavrolab::api {

// Fractions of a second are dropped (rounded toward the past).
[[nodiscard]] std::string FormatUTCSeconds(std::chrono::system_clock::time_point when);

}  // namespace kavrolab::api
