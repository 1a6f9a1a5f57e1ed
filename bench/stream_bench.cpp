// Throughput and memory of a streamed CLI run: the stand-in CLI writes
// 200 MB of 80-byte lines, RunStreamed splits them and hands every line to
// a callback that only counts. Reports MB/s and the growth of this
// process's peak resident memory over the run (the producer is a separate
// process and not counted). Linux only: reads /proc/self.
//
//   stream_bench [megabytes] [line-bytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "toolchain/runner.hpp"

namespace {

using kavrolab::toolchain::Invocation;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Makes VmHWM start again from the current resident size.
void resetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200;
  const long lineBytes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 80;
  const long lines = megabytes * 1'000'000 / lineBytes;
  const std::filesystem::path scenario =
      std::filesystem::temp_directory_path() /
      ("kavrolab-stream-bench-" + std::to_string(std::random_device()()) + ".json");
  const std::string line(static_cast<std::size_t>(lineBytes - 1), 'x');
  std::ofstream(scenario) << R"({"rules": [{"command": "*", "steps": [{"write": ")" << line
                          << R"(\n", "repeat": )" << lines << "}]}]}";
  Invocation invocation;
  invocation.program = KAVROLAB_CLI_DOUBLE_PATH;
  invocation.args = {"compile"};
  invocation.env = {{"KAVROLAB_CLI_DOUBLE_SCENARIO", scenario.string()}};

  const long before = statusKiB("VmRSS");
  resetPeak();
  long delivered = 0;
  long bytes = 0;
  const auto started = std::chrono::steady_clock::now();
  const auto run = kavrolab::toolchain::RunStreamed({}, invocation, [&](std::string_view text) {
    ++delivered;
    bytes += static_cast<long>(text.size()) + 1;
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak = statusKiB("VmHWM");
  std::filesystem::remove(scenario);

  std::printf("status        %s\n", run.status.ok() ? "ok" : run.status.error().Text().c_str());
  std::printf("lines         %ld of %ld (%ld bytes each)\n", delivered, lines, lineBytes);
  std::printf("bytes         %ld\n", bytes);
  std::printf("captured      %zu bytes\n", run.output.size());
  std::printf("time          %.3f s\n", seconds);
  std::printf("throughput    %.1f MB/s\n", static_cast<double>(bytes) / 1e6 / seconds);
  std::printf("rss before    %ld KiB\n", before);
  std::printf("peak rss      %ld KiB (growth %ld KiB = %.2f MiB)\n", peak, peak - before,
              static_cast<double>(peak - before) / 1024.0);
  return run.status.ok() && delivered == lines ? 0 : 1;
}
