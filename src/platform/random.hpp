// Secret random bytes straight from the operating system's generator, which
// is ready as soon as the process runs; a user-space generator would first
// have to seed itself, a cost paid on the agent's start path.
#pragma once

#include <cstddef>
#include <span>

namespace kavrolab::platform {

// Fills `out` entirely; false when the system's generator failed.
[[nodiscard]] bool FillRandom(std::span<std::byte> out);

}  // namespace kavrolab::platform
