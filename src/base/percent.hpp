// Percent-decoding of request paths and query strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrolab::base {

// What "+" stands for: itself in a path, a space in a form-encoded query.
enum class Plus { kLiteral, kSpace };

// "%XX" becomes the byte XX. Nothing when an escape is cut short or not
// hexadecimal.
[[nodiscard]] std::optional<std::string> PercentDecode(std::string_view escaped,
                                                       Plus plus = Plus::kLiteral);

}  // namespace kavrolab::base
