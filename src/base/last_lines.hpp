// The tail of a tool's output: error details and log summaries show only the
// last few lines of what the Arduino CLI printed.
#pragma once

#include <string>
#include <string_view>

namespace kavrolab::base {

// The text with its surrounding white space trimmed, split at line feeds, and
// the last `n` pieces joined with line feeds (all of them when there are n or
// fewer; none when n is not positive). Inner lines are kept as they are.
[[nodiscard]] std::string lastLines(std::string_view text, int n);

// The same rule under the name the setup and build code use.
[[nodiscard]] inline std::string lastN(std::string_view text, int n) {
  return lastLines(text, n);
}

}  // namespace kavrolab::base
