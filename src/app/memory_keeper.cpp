/*
 * A thread started by the constructor wakes every interval and releases free heap when few
 * requests arrived since its last reading; the destructor sets stopped_ under the lock and
 * notifies, ending the wait at once.
 */
#include "app/memory_keeper.hpp"

#include "platform/heap.hpp"

namespace kavrolab::app {
namespace {

MemoryKeeper::Options withDefaults(MemoryKeeper::Options options) {
  if (!options.release) {
    options.release = platform::ReleaseFreeHeap;
  }
  return options;
}

}  // namespace

MemoryKeeper::MemoryKeeper(std::function<std::uint64_t()> served, Options options)
    : served_(std::move(served)),
      options_(withDefaults(std::move(options))),
      thread_([this] { run(); }) {}

MemoryKeeper::~MemoryKeeper() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  stopSignal_.notify_all();
  thread_.join();
}

void MemoryKeeper::run() {
  std::unique_lock lock(mu_);
  std::uint64_t before = served_();
  while (!stopSignal_.wait_for(lock, options_.interval, [this] { return stopped_; })) {
    const std::uint64_t now = served_();
    // Example: readings of 1000 then 1080 give 80, which is at most 100, so memory is released.
    if (now - before <= options_.lightRequests) {
      options_.release();
    }
    before = now;
  }
}

}  // namespace kavrolab::app
