// Running an outside tool to its end: captured whole (stdout and stderr
// apart) or streamed line by line through one merged pipe. The program runs
// in a process group of its own; cancelling the token kills the group, and
// after the program ends (or the token ends) the output is read for at most
// a short delay more, so that something the program left running with the
// output still open cannot hold the call. When the call returns, nothing
// the program started is left running.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"

namespace kavrolab::toolchain {

// The text captured by a streamed run stops growing at this size (the line
// that crosses it is still kept whole).
inline constexpr std::size_t kCaptureLimit = 4 * 1024 * 1024;
// How long the output is still read after the program ends or is cancelled.
inline constexpr std::chrono::milliseconds kPipeCloseDelay{5000};

// Called with each line of a streamed run, without its terminator, on the
// run's reader thread, in output order.
using LineCallback = std::function<void(std::string_view line)>;

struct Invocation {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  // Put over the agent's own environment; a later entry wins.
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds pipeCloseDelay = kPipeCloseDelay;
};

struct CapturedRun {
  std::string out;
  std::string err;
  // Ok on exit status 0. Otherwise the start error ("fork/exec <path>:
  // <reason>"), the process error ("exit status 1", "signal: killed"), or,
  // when the token has ended, the token's error.
  base::Status status;
};

struct StreamedRun {
  std::string output;   // every line followed by a line feed, up to about kCaptureLimit
  base::Status status;  // as for CapturedRun
};

// Runs to the end and captures standard output and, unless `stdoutOnly`,
// standard error, both whole.
[[nodiscard]] CapturedRun RunCaptured(const base::CancellationToken& token,
                                      const Invocation& invocation, bool stdoutOnly = false);

// Runs to the end with standard output and standard error merged, splitting
// the output with scanLinesOrCR (lines of up to 1 MiB). Each line is added
// to the captured text while that is shorter than kCaptureLimit, then given
// to `onLine` when set. A line too long for the splitter ends line delivery;
// the rest of the output is read and dropped so that the program never
// blocks on a full pipe. An exception thrown by `onLine` stops the calls to
// it and is rethrown on the calling thread once the run has ended.
[[nodiscard]] StreamedRun RunStreamed(const base::CancellationToken& token,
                                      const Invocation& invocation, const LineCallback& onLine);

}  // namespace kavrolab::toolchain
