// Programs run in a process group of their own under a small supervisor
// process, so that everything they start can be ended together: on request
// (cancel, stop) and when this process ends, even by SIGKILL.
//
// The supervisor is a child forked from this process that never runs
// anything but system calls. It starts a new session (the group has no
// terminal: the "hidden" start), forks the program, reports the program's
// exit status through a pipe, and kills its whole group as soon as the
// control pipe from this process reaches end-of-file: that happens when
// this process closes it or dies in any way, because only this process
// holds the writing end. The program itself gets PR_SET_PDEATHSIG, so it
// also ends when the supervisor is killed from outside.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/subprocess.hpp"

namespace kavrolab::platform {

enum class OutputMode {
  kSeparate,    // standard output and standard error through two pipes
  kMerged,      // both through the one pipe of Stdout()
  kStdoutOnly,  // standard output through a pipe, standard error discarded
};

struct GroupOptions {
  std::filesystem::path program;  // started as it is, without a PATH search
  std::vector<std::string> args;  // after the program name
  // Entries put over this process's environment in order; a later entry
  // replaces an earlier one of the same name.
  std::vector<std::pair<std::string, std::string>> setEnv;
  OutputMode output = OutputMode::kSeparate;
};

// The reading end of an output pipe, read by one thread and interruptible
// from any other.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}
  ~PipeReader();
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // Blocks until output arrives; the number of bytes put into `buffer`, 0 at
  // the end of the output, after Interrupt, or on a read error.
  [[nodiscard]] std::size_t Read(std::span<char> buffer);

  // Makes the pending Read and every later one return 0, even while some
  // process still holds the writing end open. Safe from any thread.
  void Interrupt();

 private:
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> interrupted_{false};
};

class ProcessGroup {
 public:
  // Starts the program under its supervisor. Fails with the reason the
  // program could not be executed (not found, not executable, ...).
  static std::unique_ptr<ProcessGroup> Start(const GroupOptions& options, std::error_code& ec);

  // Kills whatever is left of the group and reaps the supervisor.
  ~ProcessGroup();
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  [[nodiscard]] PipeReader& Stdout() { return *stdout_; }
  // Null unless the output mode is kSeparate.
  [[nodiscard]] PipeReader* Stderr() { return stderr_.get(); }

  // Waits for the program to end; its exit status, or nothing when it is
  // still running after `timeout`. When the group was killed before the
  // supervisor could report, the status is "killed by SIGKILL".
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);
  ExitStatus Wait();

  // Kills every process of the group (the program, what it started, the
  // supervisor). Safe from any thread, also after the program has ended.
  void Kill();

  // The group's identifier (the supervisor's process id), for tests.
  [[nodiscard]] int id() const { return supervisor_; }

 private:
  ProcessGroup() = default;

  std::mutex mu_;  // orders Kill against reaping the supervisor
  int supervisor_ = -1;
  bool reaped_ = false;
  int controlFd_ = -1;  // writing end; its end-of-file tells the supervisor to kill
  int reportFd_ = -1;   // the supervisor writes the program's wait status here
  std::optional<ExitStatus> status_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;
};

// How a process's end reads in logs and error details: "exit status 2",
// "signal: killed".
[[nodiscard]] std::string ExitStatusText(const ExitStatus& status);

// Starts `argv` (argv[0] a path) with this process's standard streams and
// leaves it running without waiting for it; with `newSession` it also leaves
// this process's group. Returns its process id.
int StartInheriting(const std::vector<std::string>& argv, bool newSession, std::error_code& ec);

// Whether a process with this id exists and has not ended (a zombie counts
// as ended).
[[nodiscard]] bool ProcessRunning(int pid);

}  // namespace kavrolab::platform
