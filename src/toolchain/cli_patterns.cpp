/*
 * Compiles the shared RE2 patterns once, in a function-local static, and uses one of them to strip
 * terminal escape sequences from output lines.
 */
#include "toolchain/cli_patterns.hpp"

namespace kavrolab::toolchain {

CLIPatterns::CLIPatterns()
    : downloaded(R"((\S+@\S+)\s+downloaded)"),
      installed(R"((\S+@\S+)\s+installed)"),
      terminalEscape(R"(\x1b\[[0-9;]*[A-Za-z])") {}

const CLIPatterns& Patterns() {
  static const CLIPatterns patterns;
  return patterns;
}

std::string StripTerminalEscapes(std::string_view line) {
  std::string out(line);
  // Lines without an escape byte skip the regex pass.
  if (out.find('\x1b') != std::string::npos) {
    RE2::GlobalReplace(&out, Patterns().terminalEscape, "");
  }
  return out;
}

}  // namespace kavrolab::toolchain
