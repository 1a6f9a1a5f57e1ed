// The parent watch with real processes: a child that ends, a pid that is
// gone, a watch stopped before the end, and a stop from inside the callback.
#include "instance/parent_watch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "platform/subprocess.hpp"

namespace kavrolab::instance {
namespace {

using namespace std::chrono_literals;

// Every wait below is bounded by this, so a watch that never fires fails the test instead of
// hanging it.
constexpr auto kLong = 10s;  // only reached when broken

// Runs `sleep <seconds>` without capturing output; a spawn error is recorded as a test failure,
// but the child is still returned and the caller carries on.
platform::Subprocess spawn(const std::string& seconds) {
  platform::SpawnOptions options;
  options.argv = {"sleep", seconds};
  options.captureOutput = false;
  std::error_code ec;
  platform::Subprocess child = platform::Subprocess::Spawn(options, ec);
  EXPECT_FALSE(ec) << ec.message();
  return child;
}

// The pid of a process that has ended and been reaped.
int endedPid() {
  // A zero-second sleep exits at once, and WaitFor reaps it, so the returned pid no longer names a
  // running process or a zombie.
  platform::Subprocess child = spawn("0");
  const int pid = child.pid();
  // WaitFor yields a value only if the child ended within kLong.
  EXPECT_TRUE(child.WaitFor(kLong).has_value());
  return pid;
}

TEST(ParentWatchTest, CallsBackWhenTheProcessEnds) {
  // The same scenario runs once per wait method, and the trace tells which one failed.
  for (const platform::WaitMethod method :
       {platform::WaitMethod::kBest, platform::WaitMethod::kPolling}) {
    SCOPED_TRACE(method == platform::WaitMethod::kBest ? "best" : "polling");
    // The child lives 0.2 s, long enough for the watch to be started before it exits.
    platform::Subprocess child = spawn("0.2");
    std::promise<void> ended;
    // Counts every call so that a second callback shows up as 2; the promise is set only on the
    // first, because a second set_value on a std::promise throws.
    std::atomic<int> calls{0};
    const platform::ProcessWatch watch = platform::ProcessWatch::Start(
        child.pid(),
        [&] {
          if (++calls == 1) {
            ended.set_value();
          }
        },
        method);
    // Reaping matters: a zombie still exists for kill(pid, 0).
    ASSERT_TRUE(child.WaitFor(kLong).has_value());
    // The callback may run on another thread after the reap, so the test waits on the future
    // rather than checking at once.
    EXPECT_EQ(ended.get_future().wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(calls.load(), 1);
  }
}

TEST(ParentWatchTest, GoneOrInvalidPidCallsBackAtOnce) {
  // An ended pid and the non-positive values 0 and -1 must all make WatchParent call back promptly
  // instead of waiting.
  for (const int pid : {endedPid(), 0, -1}) {
    SCOPED_TRACE(pid);
    std::promise<void> called;
    // The watch lives until the end of the iteration, after the wait, so it cannot be stopped
    // before it fires.
    const ParentWatch watch = WatchParent(pid, [&] { called.set_value(); });
    EXPECT_EQ(called.get_future().wait_for(kLong), std::future_status::ready);
  }
}

TEST(ParentWatchTest, StoppedWatchDoesNotCallBack) {
  // One 30-second child serves both iterations; it is still running when each watch is destroyed.
  platform::Subprocess child = spawn("30");
  for (const platform::WaitMethod method :
       {platform::WaitMethod::kBest, platform::WaitMethod::kPolling}) {
    std::atomic<bool> called{false};
    const auto start = std::chrono::steady_clock::now();
    {
      // The watch is destroyed at the end of this block while the child runs, so its destructor
      // must stop watching without waiting for the process to end.
      const platform::ProcessWatch watch = platform::ProcessWatch::Start(
          child.pid(), [&] { called = true; }, method);
    }
    // Two seconds is far below the child's 30, so a destructor that waited for the child would
    // fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(called.load());
  }
  // Ends the child so it does not outlive the test.
  child.Send(platform::Signal::kKill);
}

TEST(ParentWatchTest, CallbackMayStopItsOwnWatch) {
  // Held in an optional so the callback can reset the very watch that is running it.
  std::optional<ParentWatch> watch;
  std::promise<void> assigned;
  std::promise<void> done;
  // The pid is already gone, so the callback may fire before the assignment to `watch` completes;
  // it waits on this shared future so reset() always finds the watch in place.
  auto assignedFuture = assigned.get_future().share();
  watch = WatchParent(endedPid(), [&] {
    assignedFuture.wait();
    // Destroying the watch from inside its own callback must return; `done` is set only after
    // reset() has.
    watch.reset();
    done.set_value();
  });
  assigned.set_value();
  auto finished = done.get_future();
  ASSERT_EQ(finished.wait_for(kLong), std::future_status::ready);
  EXPECT_FALSE(watch.has_value());
}

}  // namespace
}  // namespace kavrolab::instance
