// Interrupt and terminate signals, received synchronously by a waiting
// thread instead of an asynchronous handler.
#pragma once

namespace kavrolab::platform {

// Blocks the interrupt and terminate signals in the calling thread and in
// every thread it starts afterwards, and ignores SIGPIPE (a closed pipe is an
// error value on write, not a reason to die). Call first thing in main.
void BlockTerminationSignals();

// Waits until the process receives an interrupt or terminate signal.
void WaitForTerminationSignal();

// A wait for the interrupt or terminate signal that another thread can end
// early, so the thread that waits always has a way to be joined.
class TerminationSignalWaiter {
 public:
  TerminationSignalWaiter();
  ~TerminationSignalWaiter();
  TerminationSignalWaiter(const TerminationSignalWaiter&) = delete;
  TerminationSignalWaiter& operator=(const TerminationSignalWaiter&) = delete;

  // True when a signal arrived, false when Cancel was called (before or
  // during the wait).
  bool Wait();
  void Cancel();

 private:
  int signalFd_ = -1;
  int cancelFd_ = -1;
};

}  // namespace kavrolab::platform
