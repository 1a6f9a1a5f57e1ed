/*
 * Runs child programs with posix_spawnp. Spawn builds the argument and environment arrays, can
 * pipe standard output and error, and returns a move-only Subprocess that owns the pid and the
 * read ends. Communicate drains both pipes up to a deadline and then reaps the child through
 * WaitFor, which caches the decoded status. reset, run by the destructor and by move assignment,
 * kills and reaps a child not yet reaped, so none is left as a zombie.
 */
#include "platform/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/child_setup.hpp"

namespace kavrolab::platform {
namespace {

using Clock = std::chrono::steady_clock;

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns the spawn attribute objects for one call.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Subprocess::~Subprocess() {
  reset();
}

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      errFd_(std::exchange(other.errFd_, -1)),
      exited_(std::exchange(other.exited_, std::nullopt)) {}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    outFd_ = std::exchange(other.outFd_, -1);
    errFd_ = std::exchange(other.errFd_, -1);
    exited_ = std::exchange(other.exited_, std::nullopt);
  }
  return *this;
}

void Subprocess::reset() {
  closeFd(outFd_);
  closeFd(errFd_);
  // exited_ is set once WaitFor has reaped the pid or waitpid has failed, so only a child still
  // unreaped is killed and waited for here.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  exited_.reset();
}

Subprocess Subprocess::Spawn(const SpawnOptions& options, std::error_code& ec) {
  ec.clear();
  Subprocess child;
  if (options.argv.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return child;
  }
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  // O_CLOEXEC keeps the pipes out of other programs; the dup2 file actions still give this child
  // its copies on 1 and 2, because dup2 does not carry the close-on-exec flag.
  if (options.captureOutput &&
      (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)) {
    ec.assign(errno, std::generic_category());
    // errno is stored before the closes; closeFd skips -1, so only the ends that were actually
    // created get closed.
    closeFd(outPipe[0]), closeFd(outPipe[1]), closeFd(errPipe[0]), closeFd(errPipe[1]);
    return child;
  }
  SpawnSetup setup;
  // Standard input is always /dev/null, so the child never reads the caller's terminal; without
  // captureOutput, stdout and stderr are inherited.
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], STDERR_FILENO);
  }
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
  }
  // The child starts with no blocked signals and default dispositions, whatever
  // this process has set up for itself.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = options.argv;
  std::vector<std::string> env = detail::ChildEnvironment(options.setEnv, options.unsetEnv);
  auto argPointers = detail::NullTerminated(args);
  auto envPointers = detail::NullTerminated(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH when argv[0] has no slash, and it returns an error number instead
  // of setting errno.
  const int rc = ::posix_spawnp(&pid, args[0].c_str(), &setup.actions, &setup.attributes,
                                argPointers.data(), envPointers.data());
  // The parent's write ends must close, or Communicate would never see end-of-file on the pipes.
  closeFd(outPipe[1]);
  closeFd(errPipe[1]);
  if (rc != 0) {
    ec.assign(rc, std::generic_category());
    closeFd(outPipe[0]);
    closeFd(errPipe[0]);
    return child;
  }
  child.pid_ = pid;
  child.outFd_ = outPipe[0];
  child.errFd_ = errPipe[0];
  return child;
}

void Subprocess::Send(Signal signal) const {
  if (pid_ <= 0 || exited_) {
    return;
  }
  // Nothing is sent once an exit is recorded, because a reaped pid may already belong to another
  // process.
  const int number = signal == Signal::kInterrupt   ? SIGINT
                     : signal == Signal::kTerminate ? SIGTERM
                                                    : SIGKILL;
  ::kill(pid_, number);
}

std::optional<ExitStatus> Subprocess::WaitFor(std::chrono::milliseconds timeout) {
  if (exited_ || pid_ <= 0) {
    return exited_;
  }
  const auto deadline = Clock::now() + timeout;
  // Polls with WNOHANG so the timeout can be kept, sleeping 1, 2, 4, 8 and 16 ms and then 20 ms
  // between tries.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      exited_ = detail::DecodeWaitStatus(status);
      return exited_;
    }
    // A waitpid error other than EINTR, such as ECHILD, ends the wait with a default ExitStatus.
    if (rc < 0 && errno != EINTR) {
      exited_ = ExitStatus{};
      return exited_;
    }
    if (Clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Completed Subprocess::Communicate(std::chrono::milliseconds timeout) {
  Completed result;
  const auto deadline = Clock::now() + timeout;
  char buffer[65536];
  while (outFd_ >= 0 || errFd_ >= 0) {
    // A closed stream keeps -1 in its slot, and poll ignores negative descriptors, so the other
    // stream is still served.
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result.timedOut = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      // revents may report only POLLHUP; read then returns 0 and the stream is closed, as it is on
      // any read error other than EINTR.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(i == 0 ? outFd_ : errFd_);
      }
    }
  }
  // A timed-out child is killed and then reaped in whatever time remains, usually none, so the
  // fallback below gives it up to five more seconds.
  if (result.timedOut) {
    Send(Signal::kKill);
  }
  const auto left =
      std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
               std::chrono::milliseconds(0));
  auto status = WaitFor(left);
  // Both pipes can reach end-of-file while the child keeps running; if it has not exited by the
  // deadline, it counts as timed out and is killed.
  if (!status) {
    result.timedOut = true;
    Send(Signal::kKill);
    status = WaitFor(std::chrono::seconds(5));
  }
  result.status = status.value_or(ExitStatus{});
  return result;
}

Completed RunToCompletion(const SpawnOptions& options, std::chrono::milliseconds timeout,
                          std::error_code& ec) {
  Subprocess child = Subprocess::Spawn(options, ec);
  if (ec) {
    return {};
  }
  return child.Communicate(timeout);
}

bool FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return false;
  }
  // An empty PATH entry means the current directory: for "/bin::/usr/bin" the candidates are
  // /bin/prog, ./prog and /usr/bin/prog, in that order.
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace kavrolab::platform
