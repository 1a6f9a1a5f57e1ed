// The agent itself: what the executable does when no one-shot option is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/desktop.hpp"
#include "base/layout.hpp"

namespace kavrolab::app {

struct AgentArgs {
  std::filesystem::path executable;
  std::int64_t port = 0;
  std::string owner;
  bool background = false;
  std::int64_t parentPid = 0;
  base::Layout layout;
};

// Serves until asked to stop; returns the exit code.
int RunAgent(const AgentArgs& args, const Desktop& desktop);

}  // namespace kavrolab::app
