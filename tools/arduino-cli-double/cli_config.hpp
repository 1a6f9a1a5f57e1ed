// The configuration file the stand-in is given with "--config-file": the
// block-style YAML subset such files use (nested maps by indentation, lists
// of scalars, plain, single-quoted and double-quoted scalars, comments),
// read into a JSON tree in file order, and the folders it names.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace kavrolab::clidouble {

struct CLIConfig {
  boost::json::object tree;  // the whole file, maps as objects, lists as arrays
  std::vector<std::string> additionalURLs;
  std::filesystem::path data;       // defaults as the real tool's: ~/.arduino15
  std::filesystem::path downloads;  // data/staging
  std::filesystem::path user;       // ~/Arduino
};

// Reads and parses the file; false with `error` set when it is missing or
// not understood.
[[nodiscard]] bool ReadConfig(const std::filesystem::path& path, CLIConfig& config,
                              std::string& error);

// The configuration used without "--config-file".
[[nodiscard]] CLIConfig DefaultConfig();

// A scalar as YAML writes it back (quoted when needed).
[[nodiscard]] std::string YAMLText(const boost::json::value& tree, int indent = 0);

}  // namespace kavrolab::clidouble
