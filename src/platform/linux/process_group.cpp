// Process groups under a supervisor (see the header). Everything between
// fork and the program's execve runs in a child of a multithreaded process,
// so that code calls only async-signal-safe functions and allocates nothing:
// the argument and environment arrays are built before the fork.
#include "platform/process_group.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <string_view>

#include "platform/linux/child_setup.hpp"

extern char** environ;

namespace kavrolab::platform {
namespace {

// Where the supervisor keeps its descriptors: 0-2 are the program's standard
// streams, the rest are closed in the program before it runs.
constexpr int kControlFd = 3;
constexpr int kReportFd = 4;
constexpr int kExecErrorFd = 5;
constexpr int kFirstFreeFd = 6;

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Output pipes get this much room (the unprivileged limit), so a chatty
// program hands over its output in a few large pieces instead of waiting
// for the reader every 64 KiB.
constexpr int kOutputPipeBytes = 1024 * 1024;

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    closeFd(read);
    closeFd(write);
  }
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return false;
    }
    read = fds[0];
    write = fds[1];
    return true;
  }
  int Release(int& end) { return std::exchange(end, -1); }
};

// Everything the forked children need, prepared before the fork.
struct ChildSetup {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  pid_t agent = -1;
  int maxFd = 1024;
  // Source descriptors for 0..5, in the agent's numbering.
  int sources[kFirstFreeFd] = {-1, -1, -1, -1, -1, -1};
};

void writeErrno(int fd, int error) {
  // Best effort: a failed write leaves the agent reading end-of-file.
  [[maybe_unused]] const ssize_t written = ::write(fd, &error, sizeof error);
}

// Puts the sources on 0..5 and closes everything else. Sources are first
// copied above every target so that no dup2 overwrites a source still needed.
bool arrangeDescriptors(const ChildSetup& setup) {
  int moved[kFirstFreeFd];
  for (int i = 0; i < kFirstFreeFd; ++i) {
    moved[i] = ::fcntl(setup.sources[i], F_DUPFD, kFirstFreeFd);
    if (moved[i] < 0) {
      return false;
    }
  }
  for (int i = 0; i < kFirstFreeFd; ++i) {
    if (::dup2(moved[i], i) < 0) {
      return false;
    }
  }
  if (::close_range(kFirstFreeFd, ~0U, 0) != 0) {
    for (int fd = kFirstFreeFd; fd < setup.maxFd; ++fd) {
      ::close(fd);
    }
  }
  // The program's copy must close on execve so that the agent sees end-of-file.
  return ::fcntl(kExecErrorFd, F_SETFD, FD_CLOEXEC) == 0;
}

[[noreturn]] void execProgram(const ChildSetup& setup, pid_t supervisor, int signalFd) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) {
    ::_exit(127);
  }
  ::close(kControlFd);
  ::close(kReportFd);
  ::close(signalFd);
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, &defaults, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(setup.program, setup.argv, setup.envp);
  writeErrno(kExecErrorFd, errno);
  ::_exit(127);
}

// Waits for the program and for the end of the control pipe. All signals
// are blocked here (the agent blocked them before the fork); SIGCHLD and
// the termination signals arrive through a signalfd.
[[noreturn]] void superviseLoop(pid_t program, int signalFd) {
  bool reported = false;
  for (;;) {
    pollfd fds[2] = {{kControlFd, POLLIN, 0}, {signalFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      continue;
    }
    if (fds[0].revents != 0) {
      ::kill(0, SIGKILL);  // the agent closed the pipe or is gone
      ::_exit(137);
    }
    if (fds[1].revents == 0) {
      continue;
    }
    signalfd_siginfo info;
    while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo != SIGCHLD) {
        ::kill(0, SIGKILL);
        ::_exit(137);
      }
    }
    int status = 0;
    for (pid_t done = ::waitpid(-1, &status, WNOHANG); done > 0;
         done = ::waitpid(-1, &status, WNOHANG)) {
      if (done == program && !reported) {
        reported = true;
        [[maybe_unused]] const ssize_t written = ::write(kReportFd, &status, sizeof status);
      }
    }
  }
}

[[noreturn]] void supervise(const ChildSetup& setup) {
  if (::setsid() < 0 || !arrangeDescriptors(setup)) {
    // The agent's descriptor may already be replaced; the original number
    // stays open until the arrangement closes the rest, so try both.
    const int error = errno;
    writeErrno(setup.sources[kExecErrorFd], error);
    writeErrno(kExecErrorFd, error);
    ::_exit(127);
  }
  struct sigaction defaults = {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &defaults, nullptr);  // an ignored SIGCHLD would lose the status
  sigset_t watched;
  ::sigemptyset(&watched);
  ::sigaddset(&watched, SIGCHLD);
  ::sigaddset(&watched, SIGTERM);
  ::sigaddset(&watched, SIGHUP);
  const int signalFd = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signalFd < 0) {
    writeErrno(kExecErrorFd, errno);
    ::_exit(127);
  }
  if (::getppid() != setup.agent) {
    ::_exit(127);  // the agent ended before the group existed
  }
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) {
    execProgram(setup, self, signalFd);
  }
  if (program < 0) {
    writeErrno(kExecErrorFd, errno);
    ::_exit(127);
  }
  // Only the program and what it starts may hold the output open, so that
  // its end is seen as soon as they are gone.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, kExecErrorFd}) {
    ::close(fd);
  }
  superviseLoop(program, signalFd);
}

int openWakeFd() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Reads the program's exec error, if any: end-of-file means it is running.
int readExecError(int fd) {
  int error = 0;
  ssize_t n;
  do {
    n = ::read(fd, &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace

PipeReader::~PipeReader() {
  closeFd(fd_);
  closeFd(wakeFd_);
}

std::size_t PipeReader::Read(std::span<char> buffer) {
  if (fd_ < 0 || buffer.empty()) {
    return 0;
  }
  // The pipe is non-blocking: read at once while output is waiting, and
  // sleep in poll (where Interrupt can wake us) only when it is empty.
  for (;;) {
    if (interrupted_.load(std::memory_order_relaxed)) {
      return 0;
    }
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN) {
      return 0;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      return 0;
    }
    if (fds[1].revents != 0) {
      return 0;
    }
  }
}

void PipeReader::Interrupt() {
  interrupted_.store(true, std::memory_order_relaxed);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

std::unique_ptr<ProcessGroup> ProcessGroup::Start(const GroupOptions& options,
                                                  std::error_code& ec) {
  ec.clear();
  if (options.program.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return nullptr;
  }
  std::vector<std::string> args;
  args.push_back(options.program.string());
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env = detail::ChildEnvironment(options.setEnv);
  auto argPointers = detail::NullTerminated(args);
  auto envPointers = detail::NullTerminated(env);

  Pipe out, err, control, report, execError;
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const bool separate = options.output == OutputMode::kSeparate;
  if (devNull < 0 || !out.Open() || (separate && !err.Open()) || !control.Open() ||
      !report.Open() || !execError.Open()) {
    ec.assign(errno, std::generic_category());
    if (devNull >= 0) {
      ::close(devNull);
    }
    return nullptr;
  }
  for (const int fd : {out.write, err.write}) {
    if (fd >= 0) {
      ::fcntl(fd, F_SETPIPE_SZ, kOutputPipeBytes);  // best effort: the default size works too
    }
  }
  ChildSetup setup;
  setup.program = args[0].c_str();
  setup.argv = argPointers.data();
  setup.envp = envPointers.data();
  setup.agent = ::getpid();
  setup.maxFd = static_cast<int>(::sysconf(_SC_OPEN_MAX));
  const int errTarget = separate                                ? err.write
                        : options.output == OutputMode::kMerged ? out.write
                                                                : devNull;
  const int sources[kFirstFreeFd] = {devNull,      out.write,    errTarget,
                                     control.read, report.write, execError.write};
  std::memcpy(setup.sources, sources, sizeof sources);

  // With every signal blocked across the fork no handler of the agent can
  // run in the child before it has set up its own signal handling.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t supervisor = ::fork();
  if (supervisor == 0) {
    supervise(setup);
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(devNull);
  if (supervisor < 0) {
    ec.assign(forkError, std::generic_category());
    return nullptr;
  }

  std::unique_ptr<ProcessGroup> group(new ProcessGroup());
  group->supervisor_ = supervisor;
  group->controlFd_ = control.Release(control.write);
  group->reportFd_ = report.Release(report.read);
  ::fcntl(out.read, F_SETFL, O_NONBLOCK);
  group->stdout_ = std::make_unique<PipeReader>(out.Release(out.read), openWakeFd());
  if (separate) {
    ::fcntl(err.read, F_SETFL, O_NONBLOCK);
    group->stderr_ = std::make_unique<PipeReader>(err.Release(err.read), openWakeFd());
  }
  closeFd(out.write);
  closeFd(err.write);
  closeFd(report.write);
  closeFd(execError.write);
  if (const int error = readExecError(execError.read); error != 0) {
    ec.assign(error, std::generic_category());
    return nullptr;  // the destructor kills the group and reaps the supervisor
  }
  return group;
}

ProcessGroup::~ProcessGroup() {
  Kill();
  {
    const std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(supervisor_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  closeFd(controlFd_);
  closeFd(reportFd_);
}

void ProcessGroup::Kill() {
  const std::lock_guard lock(mu_);
  // Until the supervisor is reaped its id names the group, so the signal
  // cannot reach an unrelated process.
  if (!reaped_ && supervisor_ > 0) {
    ::kill(-supervisor_, SIGKILL);
  }
}

std::optional<ExitStatus> ProcessGroup::WaitFor(std::chrono::milliseconds timeout) {
  if (status_) {
    return status_;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd = {reportFd_, POLLIN, 0};
    const auto wait = std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max());
    const int ready = ::poll(&fd, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready == 0) {
      return std::nullopt;
    }
    int raw = 0;
    ssize_t n;
    do {
      n = ::read(reportFd_, &raw, sizeof raw);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof raw)) {
      status_ = detail::DecodeWaitStatus(raw);
    } else {
      status_ = ExitStatus{.code = -1, .signal = SIGKILL};
    }
    return status_;
  }
}

ExitStatus ProcessGroup::Wait() {
  for (;;) {
    if (auto status = WaitFor(std::chrono::hours(1))) {
      return *status;
    }
  }
}

std::string ExitStatusText(const ExitStatus& status) {
  if (status.Exited()) {
    return "exit status " + std::to_string(status.code);
  }
  const char* description = ::sigdescr_np(status.signal);
  std::string text =
      description != nullptr ? description : "signal " + std::to_string(status.signal);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return "signal: " + text;
}

int StartInheriting(const std::vector<std::string>& argv, bool newSession, std::error_code& ec) {
  ec.clear();
  if (argv.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return -1;
  }
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none;
  ::sigemptyset(&none);
  sigset_t defaults;
  ::sigemptyset(&defaults);
  ::sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (newSession) {
    flags |= POSIX_SPAWN_SETSID;
  }
  ::posix_spawnattr_setflags(&attributes, flags);
  std::vector<std::string> args = argv;
  auto argPointers = detail::NullTerminated(args);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, args[0].c_str(), nullptr, &attributes, argPointers.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    ec.assign(rc, std::generic_category());
    return -1;
  }
  return pid;
}

bool ProcessRunning(int pid) {
  if (pid <= 0) {
    return false;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return false;
  }
  // The state follows the command name, which is in parentheses and may
  // itself contain ") ".
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) {
    return false;
  }
  const char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace kavrolab::platform
