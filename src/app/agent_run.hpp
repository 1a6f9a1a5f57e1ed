// The agent itself: what the executable does when no one-shot option is
// given. Brings the parts up in a fixed order, serves until one of the stop
// triggers fires, and takes the parts down again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/desktop.hpp"
#include "base/layout.hpp"

namespace kavrolab::app {

// How long the stop routine gives requests in progress to finish.
inline constexpr std::chrono::seconds kShutdownDeadline{5};

struct AgentArgs {
  std::filesystem::path executable;
  std::int64_t port = 0;
  std::string owner;
  bool background = false;
  std::int64_t parentPid = 0;
  base::Layout layout;
};

// Serves until asked to stop; returns the exit code (0, 3 or 4). Start-up
// failures that leave nothing to run end the process through Fatal.
int RunAgent(const AgentArgs& args, const Desktop& desktop);

}  // namespace kavrolab::app
