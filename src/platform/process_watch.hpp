// Watching another process (the agent's parent) for its end: a thread of the
// watch object waits and then calls back once. Destroying the watch stops the
// wait and joins the thread.
#pragma once

#include <functional>
#include <memory>

namespace kavrolab::platform {

enum class WaitMethod {
  kBest,     // a process handle the kernel signals at the end; polling when unavailable
  kPolling,  // ask once a second whether the process still exists
};

class ProcessWatch {
 public:
  ProcessWatch();
  // Stop.
  ~ProcessWatch();
  ProcessWatch(ProcessWatch&&) noexcept;
  ProcessWatch& operator=(ProcessWatch&&) noexcept;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Calls `onExit` once, on the watch's thread, when process `pid` ends.
  // A process that cannot be watched (already gone, a pid of 0 or less)
  // counts as ended: the callback runs at once on that thread.
  static ProcessWatch Start(int pid, std::function<void()> onExit,
                            WaitMethod method = WaitMethod::kBest);

  // Ends the wait without calling back (a callback already running runs to
  // its end first) and joins the thread. Called from inside the callback it
  // only lets the thread go, as the thread is about to end.
  void Stop();

 private:
  struct Watcher;
  std::shared_ptr<Watcher> watcher_;
};

}  // namespace kavrolab::platform
