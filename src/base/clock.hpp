// The one way code that stamps or compares wall-clock times reads the time:
// a Clock passed in (tests pass a settable one), the system clock when it is
// empty.
#pragma once

#include <chrono>
#include <functional>

namespace kavrolab::base {

using TimePoint = std::chrono::system_clock::time_point;
using Clock = std::function<TimePoint()>;

[[nodiscard]] inline TimePoint Now(const Clock& clock) {
  return clock ? clock() : std::chrono::system_clock::now();
}

}  // namespace kavrolab::base
