// Child processes started without a shell: the argument list goes to the
// program as it is. Standard input is /dev/null; standard output and error
// are captured through pipes or left to the parent's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kavrolab::platform {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH when it has no "/"
  std::vector<std::pair<std::string, std::string>> setEnv;
  std::vector<std::string> unsetEnv;
  std::filesystem::path workingDirectory;  // empty: the parent's
  bool captureOutput = true;
};

struct ExitStatus {
  int code = -1;   // the exit code when the process exited
  int signal = 0;  // the signal that ended it, 0 when it exited
  [[nodiscard]] bool Exited() const { return signal == 0; }
};

struct Completed {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timedOut = false;  // the process was killed at the deadline
};

enum class Signal { kInterrupt, kTerminate, kKill };

class Subprocess {
 public:
  Subprocess() = default;
  ~Subprocess();  // kills and reaps a child that is still running
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  static Subprocess Spawn(const SpawnOptions& options, std::error_code& ec);

  [[nodiscard]] int pid() const { return pid_; }
  void Send(Signal signal) const;

  // Reads the captured output until both pipes close and the child exits, or
  // until `timeout` passes, when the child is killed.
  Completed Communicate(std::chrono::milliseconds timeout);

  // Waits for the exit without reading output; nothing when still running
  // after `timeout`.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds timeout);

 private:
  void reset();
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<ExitStatus> exited_;
};

// Spawns and communicates in one step.
Completed RunToCompletion(const SpawnOptions& options, std::chrono::milliseconds timeout,
                          std::error_code& ec);

// Whether a program of that name is found in PATH.
bool FindInPath(const std::string& program);

}  // namespace kavrolab::platform
