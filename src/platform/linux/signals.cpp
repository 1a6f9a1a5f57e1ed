#include "platform/signals.hpp"

#include <pthread.h>
#include <signal.h>

namespace kavrolab::platform {
namespace {

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A closed pipe is an error value on write, not a reason to die.
  signal(SIGPIPE, SIG_IGN);
}

void WaitForTerminationSignal() {
  const sigset_t set = terminationSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace kavrolab::platform
