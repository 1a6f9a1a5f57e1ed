// A wall clock the test moves by hand, readable from any thread, handed to
// the code under test as a base::Clock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.hpp"

namespace kavrolab::testing {

class SettableClock {
 public:
  // 2025-03-01T07:05:09.000Z unless told otherwise.
  explicit SettableClock(std::chrono::milliseconds sinceEpoch = kDefaultStart)
      : millis_(sinceEpoch.count()) {}

  [[nodiscard]] base::TimePoint now() const {
    return base::TimePoint(std::chrono::milliseconds(millis_.load()));
  }
  void advance(std::chrono::milliseconds by) { millis_ += by.count(); }
  // Reads this clock; valid while it lives.
  [[nodiscard]] base::Clock clock() const {
    return [this] { return now(); };
  }

  static constexpr std::chrono::milliseconds kDefaultStart{1'740'812'709'000};

 private:
  std::atomic<std::int64_t> millis_;
};

}  // namespace kavrolab::testing
