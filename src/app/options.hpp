// The command line. Options take one or two leading dashes; a value follows
// "=" or comes as the next argument (booleans take only "=value" and mean
// true without one); parsing stops at the first argument that is not an
// option, and at "--".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavrolab::app {

inline constexpr std::int64_t kDefaultPort = 8991;

struct Options {
  bool background = false;
  bool noTray = false;
  std::int64_t parentPid = 0;
  std::string dataDir;
  std::int64_t port = kDefaultPort;
  bool install = false;
  bool uninstall = false;
  bool trustCert = false;
  bool stop = false;
  bool selfTest = false;
  bool version = false;
};

struct ParsedOptions {
  enum class Outcome { kOk, kHelp, kError };
  Outcome outcome = Outcome::kOk;
  Options options;
  std::string error;  // the parser's message when outcome is kError
};

// Parses the arguments after the program name.
ParsedOptions ParseOptions(std::span<const std::string_view> args);

// The usage text: every option with its type, help text and default.
std::string UsageText(std::string_view program);

}  // namespace kavrolab::app
