// One reader thread per output pipe; the calling thread starts the program,
// waits for its end (a cancellation kills the group meanwhile), gives the
// readers the pipe-close delay to reach the end of the output, and then
// kills the group and interrupts the pipes so the readers return.
#include "toolchain/runner.hpp"

#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/process_group.hpp"
#include "toolchain/line_scanner.hpp"

namespace kavrolab::toolchain {
namespace {

using platform::PipeReader;
using ReadFunction = std::function<void(PipeReader&)>;

// The reader threads of one run and a count of those still reading.
class Readers {
 public:
  Readers() = default;
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;
  ~Readers() { Join(); }

  void Start(PipeReader& pipe, ReadFunction read) {
    pipes_.push_back(&pipe);
    {
      const std::lock_guard lock(mu_);
      ++running_;
    }
    threads_.emplace_back([this, &pipe, read = std::move(read)] {
      read(pipe);
      const std::lock_guard lock(mu_);
      --running_;
      done_.notify_all();
    });
  }

  // Whether every reader reached the end of its output within `timeout`.
  bool WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return done_.wait_for(lock, timeout, [this] { return running_ == 0; });
  }

  void Interrupt() {
    for (PipeReader* pipe : pipes_) {
      pipe->Interrupt();
    }
  }

  void Join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  int running_ = 0;
  std::vector<PipeReader*> pipes_;
  std::vector<std::thread> threads_;
};

base::Error startError(const std::filesystem::path& program, const std::error_code& ec) {
  std::string reason = ec.message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return base::Error("fork/exec " + program.string() + ": " + reason);
}

// Starts the program, runs `readOut` (and `readErr` when the mode has a
// separate standard error) on reader threads and returns the run's status.
base::Status drive(const base::CancellationToken& token, const Invocation& invocation,
                   platform::OutputMode mode, const ReadFunction& readOut,
                   const ReadFunction& readErr) {
  if (token.Done()) {
    return token.Err();
  }
  platform::GroupOptions options;
  options.program = invocation.program;
  options.args = invocation.args;
  options.setEnv = invocation.env;
  options.output = mode;
  std::error_code ec;
  const std::unique_ptr<platform::ProcessGroup> group = platform::ProcessGroup::Start(options, ec);
  if (!group) {
    return startError(invocation.program, ec);
  }
  platform::ExitStatus exit;
  {
    Readers readers;
    readers.Start(group->Stdout(), readOut);
    if (group->Stderr() != nullptr) {
      readers.Start(*group->Stderr(), readErr);
    }
    {
      const base::CancelRegistration kill = token.OnCancel([&group] { group->Kill(); });
      exit = group->Wait();
    }
    if (!readers.WaitFor(invocation.pipeCloseDelay)) {
      group->Kill();
      readers.Interrupt();
    }
    readers.Join();
  }
  if (exit.Exited() && exit.code == 0) {
    return base::Ok();
  }
  if (token.Done()) {
    return token.Err();
  }
  return base::Error(platform::ExitStatusText(exit));
}

void readWhole(PipeReader& pipe, std::string& into) {
  std::array<char, 64 * 1024> buffer;
  for (std::size_t n = pipe.Read(buffer); n > 0; n = pipe.Read(buffer)) {
    into.append(buffer.data(), n);
  }
}

// Splits the merged output into lines, captures and delivers them, and
// drains what is left once the splitter stops.
class LineReader {
 public:
  explicit LineReader(const LineCallback& onLine) : onLine_(onLine) {
    // Reserved up front so the capture never doubles past its bound; pages
    // that are never written cost nothing.
    captured_.reserve(kCaptureLimit + LineScanner::kMaxLine + 1);
  }

  void operator()(PipeReader& pipe) {
    LineScanner scanner;
    for (;;) {
      while (const auto line = scanner.Next()) {
        deliver(*line);
      }
      const std::span<char> space = scanner.Space();
      if (space.empty()) {
        break;
      }
      const std::size_t n = pipe.Read(space);
      if (n == 0) {
        scanner.Finish();
      } else {
        scanner.Commit(n);
      }
    }
    if (scanner.TooLong()) {
      std::array<char, 64 * 1024> discard;
      while (pipe.Read(discard) > 0) {
      }
    }
  }

  std::string TakeCaptured() {
    // Give back the unused reserve of a short capture; a capture near the
    // bound keeps it rather than being copied.
    if (captured_.capacity() - captured_.size() > LineScanner::kMaxLine) {
      captured_.shrink_to_fit();
    }
    return std::move(captured_);
  }
  [[nodiscard]] std::exception_ptr failure() const { return failure_; }

 private:
  void deliver(std::string_view line) {
    if (captured_.size() < kCaptureLimit) {
      captured_.append(line);
      captured_ += '\n';
    }
    if (!onLine_ || failure_) {
      return;
    }
    try {
      onLine_(line);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const LineCallback& onLine_;
  std::string captured_;
  std::exception_ptr failure_;
};

}  // namespace

CapturedRun RunCaptured(const base::CancellationToken& token, const Invocation& invocation,
                        bool stdoutOnly) {
  CapturedRun run;
  run.status = drive(
      token, invocation,
      stdoutOnly ? platform::OutputMode::kStdoutOnly : platform::OutputMode::kSeparate,
      [&run](PipeReader& pipe) { readWhole(pipe, run.out); },
      [&run](PipeReader& pipe) { readWhole(pipe, run.err); });
  return run;
}

StreamedRun RunStreamed(const base::CancellationToken& token, const Invocation& invocation,
                        const LineCallback& onLine) {
  LineReader reader(onLine);
  StreamedRun run;
  run.status = drive(
      token, invocation, platform::OutputMode::kMerged,
      [&reader](PipeReader& pipe) { reader(pipe); }, nullptr);
  if (reader.failure()) {
    std::rethrow_exception(reader.failure());
  }
  run.output = reader.TakeCaptured();
  return run;
}

}  // namespace kavrolab::toolchain
