/*
 * These tests run MemoryKeeper, which polls a running count of served requests every interval and
 * calls `release` only when the interval was light. The keeper runs in the background and is
 * stopped by its destructor, so each test scopes the keeper and checks the counters after it is
 * gone.
 */
#include "app/memory_keeper.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace kavrolab::app {
namespace {

using namespace std::chrono_literals;

// Every keeper in these tests uses 100 requests as the light limit. An interval with 100 more
// served requests releases memory, and one with 101 more does not.
MemoryKeeper::Options every(std::chrono::milliseconds interval, std::function<void()> release) {
  return MemoryKeeper::Options{
      .interval = interval, .lightRequests = 100, .release = std::move(release)};
}

TEST(MemoryKeeperTest, LightTrafficGetsTheMemoryReleased) {
  std::atomic<std::uint64_t> served{0};
  std::promise<void> released;
  std::atomic<int> releases{0};
  const MemoryKeeper keeper([&] { return served += 100; },  // a hundred per interval: light
                            every(5ms, [&] {
                              // Only the first release fulfils the promise, because calling
                              // set_value a second time on a std::promise throws.
                              if (++releases == 1) {
                                released.set_value();
                              }
                            }));
  EXPECT_EQ(released.get_future().wait_for(10s), std::future_status::ready);
}

// Under load freed memory is reused at once: returning it would only have
// it faulted back in.
TEST(MemoryKeeperTest, BusyIntervalsKeepTheMemory) {
  std::atomic<std::uint64_t> served{0};
  std::atomic<int> intervals{0};
  std::atomic<int> releases{0};
  {
    const MemoryKeeper keeper(
        [&] {
          ++intervals;
          return served += 101;
        },
        every(1ms, [&] { ++releases; }));
    // The keeper stays alive until it has polled at least 20 busy intervals, so a wrongly taken
    // release would have had many chances to happen.
    while (intervals < 20) {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_EQ(releases, 0);
}

TEST(MemoryKeeperTest, EndsWithoutWaitingForTheInterval) {
  std::atomic<int> releases{0};
  const auto started = std::chrono::steady_clock::now();
  {
    // With a one-hour interval, the keeper's destructor has to wake its thread early, and no
    // release may happen.
    const MemoryKeeper keeper([] { return std::uint64_t{0}; }, every(1h, [&] { ++releases; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the keeper waited out its hour";
  EXPECT_EQ(releases, 0);
}

}  // namespace
}  // namespace kavrolab::app
