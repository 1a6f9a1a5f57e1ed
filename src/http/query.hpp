// Values of the query string of a request, read the way browsers encode
// forms: pairs separated by "&", "+" for a space, "%XX" escapes.
#pragma once

#include <string>
#include <string_view>

namespace kavrolab::http {

// The decoded value of the first pair named `key` in `rawQuery` (without the
// "?"), or "" when there is none. A pair without "=" has the empty value;
// pairs holding ";" or a bad escape are skipped.
[[nodiscard]] std::string QueryValue(std::string_view rawQuery, std::string_view key);

}  // namespace kavrolab::http
