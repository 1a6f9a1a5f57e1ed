/*
 * Turns the raw argument list into an Args holding command words and positional arguments in
 * order, plus flag values keyed by long name. ParseArgs makes one pass: a short name is first
 * mapped to its long name through kShortFlags, then the long name must be in kBoolFlags or
 * kValueFlags. Value flags take "=value" or the following argument. An unknown flag or a missing
 * value sets `error` and returns at once, keeping only what was read so far. Value, Has, JSON and
 * IsCommand then only query the finished result.
 */
#include "cli_args.hpp"

#include <optional>
#include <set>
#include <sstream>

namespace kavrolab::clidouble {
namespace {

// Only these single letters are accepted; "-b X" is stored under "fqbn".
const std::map<std::string, std::string> kShortFlags = {
    {"b", "fqbn"},       {"p", "port"},     {"v", "verbose"},
    {"j", "jobs"},       {"l", "protocol"}, {"e", "export-binaries"},
    {"P", "programmer"}, {"t", "timeout"},
};

const std::set<std::string> kValueFlags = {
    "config-file", "format",
    "log-level",   "log-file",
    "log-format",  "additional-urls",
    "fqbn",        "build-path",
    "port",        "input-dir",
    "input-file",  "discovery-timeout",
    "warnings",    "jobs",
    "protocol",    "build-property",
    "library",     "output-dir",
    "programmer",  "build-cache-path",
    "timeout",     "board-options",
};

const std::set<std::string> kBoolFlags = {
    "all",
    "skip-post-install",
    "skip-pre-uninstall",
    "verbose",
    "no-color",
    "clean",
    "no-deps",
    "no-overwrite",
    "show-properties",
    "updatable",
    "quiet",
    "export-binaries",
    "list-programmers",
    "full",
    "run-post-install",
    "watch",
    "help",
};

}  // namespace

// A repeated flag appends each value and this returns the last one, so "--fqbn a --fqbn b" gives
// "b". A flag that is absent, or has an empty list, gives `fallback`.
std::string Args::Value(const std::string& flag, const std::string& fallback) const {
  const auto found = flags.find(flag);
  if (found == flags.end() || found->second.empty()) {
    return fallback;
  }
  return found->second.back();
}

// The match is word by word as a prefix: "board list" matches the words ["board", "list", "x"] but
// not ["board"]. An empty or blank command matches any words.
bool Args::IsCommand(const std::string& command) const {
  std::istringstream parts(command);
  std::size_t i = 0;
  for (std::string part; parts >> part; ++i) {
    if (i >= words.size() || words[i] != part) {
      return false;
    }
  }
  return true;
}

Args ParseArgs(const std::vector<std::string>& raw) {
  Args args;
  args.raw = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::string& arg = raw[i];
    if (arg == "--") {
      // Everything after "--" is positional, even arguments that start with a dash.
      args.words.insert(args.words.end(), raw.begin() + static_cast<long>(i) + 1, raw.end());
      break;
    }
    // A lone "-" and any argument not starting with '-' are positional.
    if (arg.size() < 2 || arg[0] != '-') {
      args.words.push_back(arg);
      continue;
    }
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string> value;
    // The name is split at the first '=', for both "-b=X" and "--fqbn=X".
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Bundled short flags are not split, so "-vj" is looked up as "vj" and fails.
    if (arg[1] != '-') {
      const auto alias = kShortFlags.find(name);
      if (alias == kShortFlags.end()) {
        args.error = "unknown shorthand flag: '" + name + "' in " + arg;
        return args;
      }
      name = alias->second;
    }
    if (kBoolFlags.contains(name)) {
      // A bare boolean records "true", but "--verbose=false" records "false", and Has still
      // reports the flag as present.
      args.flags[name].push_back(value.value_or("true"));
    } else if (kValueFlags.contains(name)) {
      if (!value) {
        if (i + 1 >= raw.size()) {
          args.error = "flag needs an argument: --" + name;
          return args;
        }
        // This consumes the next argument even when it starts with '-'.
        value = raw[++i];
      }
      args.flags[name].push_back(*value);
    } else {
      args.error = "unknown flag: --" + name;
      return args;
    }
  }
  return args;
}

}  // namespace kavrolab::clidouble
