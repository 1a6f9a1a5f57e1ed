// The one way the agent stops. Several triggers (a quit request, the parent's
// end, a signal, the tray) may fire at once from different threads; only the
// first runs the stop steps, and any caller that arrives while they run
// waits until they have finished, so nobody returns while the agent is
// still half up.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kavrolab::app {

class StopRoutine {
 public:
  using Steps = std::function<void(std::string_view reason)>;
  explicit StopRoutine(Steps steps) : steps_(std::move(steps)) {}

  // Runs the steps with `reason` on the first call, in the calling thread;
  // later calls wait until that run has finished and then return.
  void Stop(std::string_view reason);

  // Waits until a stop has finished.
  void WaitDone();

 private:
  enum class State { kRunning, kStopping, kDone };
  Steps steps_;
  std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::kRunning;
};

}  // namespace kavrolab::app
