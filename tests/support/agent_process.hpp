// Runs the real agent executable, for tests about the process: exit codes,
// what it prints, what it leaves on disk.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.hpp"

namespace kavrolab::testing {

struct AgentEnv {
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
  std::filesystem::path workingDirectory;  // empty: the test's own
};

// Runs the agent to its end with the given arguments (after the program name).
platform::Completed RunAgent(const std::vector<std::string>& args, const AgentEnv& env = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts the agent and returns at once; the test ends it.
platform::Subprocess StartAgent(const std::vector<std::string>& args, const AgentEnv& env = {});

}  // namespace kavrolab::testing
