// The regular expressions every toolchain routine shares, compiled once and
// read from any thread (RE2 matching is thread-safe and runs in linear time,
// which matters for 1 MiB lines of tool output).
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace kavrolab::toolchain {

struct CLIPatterns {
  CLIPatterns();
  CLIPatterns(const CLIPatterns&) = delete;
  CLIPatterns& operator=(const CLIPatterns&) = delete;

  // "<package>@<version> downloaded" and "... installed" lines of core and
  // library installs; group 1 is the package reference.
  const RE2 downloaded;
  const RE2 installed;
  // A terminal escape sequence (colours, cursor movement).
  const RE2 terminalEscape;
};

// The shared, immutable set, compiled on first use.
[[nodiscard]] const CLIPatterns& Patterns();

// The line with every terminal escape sequence removed.
[[nodiscard]] std::string StripTerminalEscapes(std::string_view line);

}  // namespace kavrolab::toolchain
