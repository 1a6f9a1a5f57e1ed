/*
 * Lets the process take SIGINT and SIGTERM synchronously. BlockTerminationSignals blocks them and
 * ignores SIGPIPE. After that, WaitForTerminationSignal sleeps in sigwait, or a
 * TerminationSignalWaiter polls a signalfd that Cancel can wake through an eventfd. The mask is
 * per thread, and only threads created after the block inherit it, so blocking must come first.
 */
#include "platform/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
  signal(SIGPIPE, SIG_IGN);
}

void WaitForTerminationSignal() {
  const sigset_t set = terminationSignals();
  int received = 0;
  // sigwait returns an error number instead of setting errno, and any failure just retries; which
  // signal arrived is not returned.
  while (sigwait(&set, &received) != 0) {
  }
}

TerminationSignalWaiter::TerminationSignalWaiter() {
  // The signals are blocked in every thread (BlockTerminationSignals), so
  // they stay pending until this descriptor reads them.
  const sigset_t set = terminationSignals();
  signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  cancelFd_ = ::eventfd(0, EFD_CLOEXEC);
}

TerminationSignalWaiter::~TerminationSignalWaiter() {
  if (signalFd_ >= 0) {
    ::close(signalFd_);
  }
  if (cancelFd_ >= 0) {
    ::close(cancelFd_);
  }
}

bool TerminationSignalWaiter::Wait() {
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    // A cancel wins over a signal in the same wakeup, and a failed poll also returns false; the
    // eventfd is never read, so after one Cancel every Wait returns false at once.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
      return false;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      // Reading the siginfo consumes the signal, so the next Wait blocks until another one
      // arrives.
      signalfd_siginfo info{};
      (void)::read(signalFd_, &info, sizeof info);
      return true;
    }
  }
}

void TerminationSignalWaiter::Cancel() {
  const std::uint64_t one = 1;
  (void)::write(cancelFd_, &one, sizeof one);
}

}  // namespace kavrolab::platform
