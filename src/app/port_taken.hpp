// What the agent does when its port is already taken: leave quietly when the
// holder is another agent, or tell the user which program is in the way.
#pragma once

#include <cstdint>

#include "app/desktop.hpp"
#include "base/error.hpp"
#include "instance/probe.hpp"

namespace kavrolab::app {

inline constexpr int kExitAnotherAgent = 3;
inline constexpr int kExitPortHeld = 4;

struct PortTakenContext {
  int port = 0;
  std::string_view owner;
  bool background = false;
  std::int64_t parentPid = 0;
};

// Whether the program that answered the probe is an agent of ours.
[[nodiscard]] bool LooksLikeAgent(const instance::ProbeResult& probe);

// Logs, shows a message where the user expects one, and returns the exit
// code (0, 3 or 4) for a port that `startError` says is taken.
[[nodiscard]] int HandlePortTaken(const PortTakenContext& context,
                                  const instance::ProbeResult& probe, const base::Error& startError,
                                  const Desktop& desktop);

}  // namespace kavrolab::app
