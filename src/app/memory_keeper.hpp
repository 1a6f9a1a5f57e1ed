// Gives memory that a burst of requests left free back to the system once
// traffic is light again. A page polling the status every second and a half
// is light; a compile streaming its output or a load test is not, and
// returning pages then would only have them faulted back in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace kavrolab::app {

class MemoryKeeper {
 public:
  struct Options {
    std::chrono::milliseconds interval{10'000};
    // At most this many requests in one interval count as light.
    std::uint64_t lightRequests = 100;
    std::function<void()> release;  // platform::ReleaseFreeHeap when empty
  };

  // `served` counts the requests answered so far; it is read once per
  // interval on the keeper's own thread.
  MemoryKeeper(std::function<std::uint64_t()> served, Options options);
  // Stops the keeper's thread without waiting for the interval to end.
  ~MemoryKeeper();
  MemoryKeeper(const MemoryKeeper&) = delete;
  MemoryKeeper& operator=(const MemoryKeeper&) = delete;

 private:
  void run();

  std::function<std::uint64_t()> served_;
  Options options_;
  std::mutex mu_;
  std::condition_variable stopSignal_;
  bool stopped_ = false;
  std::thread thread_;  // last: starts once everything it reads is set
};

}  // namespace kavrolab::app
