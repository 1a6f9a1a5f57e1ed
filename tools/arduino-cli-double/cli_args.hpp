// The stand-in's command line, read the way the real tool reads it: command
// words and positional arguments, long flags with a value ("--fqbn X" or
// "--fqbn=X"), short aliases, boolean flags, and "--" after which every
// argument is positional.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kavrolab::clidouble {

struct Args {
  std::vector<std::string> raw;    // every argument after the program name
  std::vector<std::string> words;  // command words and positional arguments, in order
  std::map<std::string, std::vector<std::string>> flags;  // long name without dashes -> values
  std::string error;                                      // set when the line cannot be read

  [[nodiscard]] bool Has(const std::string& flag) const { return flags.contains(flag); }
  // The last value given for `flag`, or `fallback`.
  [[nodiscard]] std::string Value(const std::string& flag, const std::string& fallback = {}) const;
  [[nodiscard]] bool JSON() const { return Value("format") == "json"; }
  // Whether the command words start with `command` (words joined by blanks).
  [[nodiscard]] bool IsCommand(const std::string& command) const;
};

[[nodiscard]] Args ParseArgs(const std::vector<std::string>& raw);

}  // namespace kavrolab::clidouble
