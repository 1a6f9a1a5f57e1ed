// Process watch on Linux: pidfd_open gives a descriptor that poll reports
// readable when the process ends; an eventfd wakes the poll when the watch
// is stopped. Kernels without pidfd_open (or sandboxes that forbid it) fall
// back to kill(pid, 0) once a second.
#include "platform/process_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <thread>

namespace kavrolab::platform {
namespace {

constexpr int kPollIntervalMs = 1000;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The pid's descriptor, -1 with errno set when none can be had.
int openPidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

bool exists(int pid) {
  // EPERM: the process is there, it just is not ours to signal.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

struct ProcessWatch::Watcher {
  int pid = 0;
  WaitMethod method = WaitMethod::kBest;
  std::function<void()> onExit;
  std::atomic<bool> stopped{false};
  Descriptor wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::thread thread;

  enum class Woke { kStopped, kEnded, kTimeout };

  // Waits up to `timeoutMs` (-1: no limit) for a stop or for `fd` (ignored
  // when negative) to become readable. A failed wait counts as the end.
  Woke waitFor(int fd, int timeoutMs) {
    pollfd fds[2] = {{wake.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    int ready = 0;
    do {
      ready = ::poll(fds, 2, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (stopped.load()) {
      return Woke::kStopped;
    }
    if (ready < 0 || (fd >= 0 && fds[1].revents != 0)) {
      return Woke::kEnded;
    }
    return Woke::kTimeout;
  }

  // Returns when the process has ended or the watch was stopped.
  void wait() {
    if (pid <= 0) {
      return;
    }
    // Without a wake-up descriptor a stop is only seen between timed waits.
    const int limit = wake.get() >= 0 ? -1 : kPollIntervalMs;
    if (method == WaitMethod::kBest) {
      const Descriptor pidfd(openPidfd(pid));
      if (pidfd.get() < 0 && errno == ESRCH) {
        return;
      }
      if (pidfd.get() >= 0) {
        while (waitFor(pidfd.get(), limit) == Woke::kTimeout) {
        }
        return;
      }
    }
    while (exists(pid)) {
      if (waitFor(-1, kPollIntervalMs) != Woke::kTimeout) {
        return;
      }
    }
  }

  void run() {
    wait();
    if (!stopped.load()) {
      onExit();
    }
  }
};

ProcessWatch::ProcessWatch() = default;
ProcessWatch::~ProcessWatch() {
  Stop();
}
ProcessWatch::ProcessWatch(ProcessWatch&&) noexcept = default;
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    Stop();
    watcher_ = std::move(other.watcher_);
  }
  return *this;
}

ProcessWatch ProcessWatch::Start(int pid, std::function<void()> onExit, WaitMethod method) {
  ProcessWatch watch;
  watch.watcher_ = std::make_shared<Watcher>();
  Watcher& watcher = *watch.watcher_;
  watcher.pid = pid;
  watcher.method = method;
  watcher.onExit = std::move(onExit);
  // The thread holds the watcher too, so a thread let go by Stop from its
  // own callback still has it until the thread returns.
  watcher.thread = std::thread([self = watch.watcher_] { self->run(); });
  return watch;
}

void ProcessWatch::Stop() {
  if (!watcher_) {
    return;
  }
  watcher_->stopped.store(true);
  const std::uint64_t one = 1;
  (void)!::write(watcher_->wake.get(), &one, sizeof one);
  if (watcher_->thread.get_id() == std::this_thread::get_id()) {
    // Stopped from its own callback: the thread returns right after.
    watcher_->thread.detach();
  } else {
    watcher_->thread.join();
  }
  watcher_.reset();
}

}  // namespace kavrolab::platform
