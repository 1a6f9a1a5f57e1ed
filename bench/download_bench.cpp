// Download, hashing and extraction on large local files: `download` of a
// 200 MB file from the test file server (MB/s and growth of peak resident
// memory), `FileSha256Hex` against sha256sum on that file, and
// `extractTarGzFile` of a 100 MB member against tar -xzf. Asserts nothing.
//
//   download_bench [download MB] [member MB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "base/sha256.hpp"
#include "platform/subprocess.hpp"
#include "support/file_server.hpp"
#include "toolchain/archive.hpp"
#include "toolchain/http_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
// Decimal megabytes, so the throughput printed below, downloadMB * 1e6 / kMB / took, reduces to
// downloadMB / took; for example 200 MB in 0.5 s gives 400 MB/s.
constexpr double kMB = 1000.0 * 1000.0;

// Bytes that do not compress, so gzip does real work on them.
void writeRandomFile(const fs::path& path, std::uintmax_t size) {
  std::ofstream out(path, std::ios::binary);
  // The fixed seed makes every run write the same bytes, so the hashing and extraction timings
  // compare like with like from run to run.
  std::mt19937_64 random(42);
  // The 1 MiB block is refilled with fresh 64-bit words on each pass; 1 << 20 is a multiple of 8,
  // so the inner loop covers every byte of it.
  std::string block(1 << 20, '\0');
  for (std::uintmax_t left = size; left > 0;) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      const std::uint64_t word = random();
      std::memcpy(block.data() + i, &word, 8);
    }
    // The last write is cut to what is left; for example, 2,500,000 bytes are written as
    // 1,048,576, then 1,048,576, then 402,848.
    const auto n = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long statusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) {
      // atol skips the spaces after the colon and stops at " kB", so "VmRSS:   1234 kB" yields
      // 1234.
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  // -1 when the key is absent or /proc/self/status cannot be read.
  return -1;
}

double seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times one external command with a 600 s limit; a spawn error or a non-zero exit ends the whole
// bench, so no time is printed for a tool that did not run.
double runTool(std::vector<std::string> argv) {
  kavrolab::platform::SpawnOptions options;
  options.argv = std::move(argv);
  std::error_code ec;
  kavrolab::platform::Completed done;
  const double took =
      seconds([&] { done = kavrolab::platform::RunToCompletion(options, 600s, ec); });
  if (ec || done.status.code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", options.argv[0].c_str(), done.err.c_str());
    std::exit(1);
  }
  return took;
}

void must(const kavrolab::base::Status& status, const char* what) {
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().Text().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uintmax_t downloadMB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const std::uintmax_t memberMB = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  const fs::path root = fs::temp_directory_path() /
                        ("kavrolab-download-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(root / "tar-out");
  const fs::path big = root / "big.bin";
  const fs::path member = root / "member";
  writeRandomFile(big, downloadMB * 1000 * 1000);
  writeRandomFile(member, memberMB * 1000 * 1000);
  // The archive is made by the system tar before any timing, so extractTarGzFile later reads an
  // archive it did not write itself.
  runTool({"tar", "-czf", (root / "m.tar.gz").string(), "-C", root.string(), "member"});

  {
    kavrolab::testing::FileServer server;
    server.PutFile("/big.bin", big);
    // The server's lifetime ends at the closing brace of this block, before the hashing and
    // extraction timings start.
    const auto client = kavrolab::toolchain::Client(0ms);
    const long rssBefore = statusKB("VmRSS");
    const long peakBefore = statusKB("VmHWM");
    int reports = 0;
    const double took = seconds([&] {
      must(
          kavrolab::toolchain::download({}, client, server.BaseURL() + "/big.bin", root / "out.bin",
                                        [&](std::int64_t, std::int64_t) { ++reports; }),
          "download");
    });
    const long peakAfter = statusKB("VmHWM");
    // Growth is measured above the larger of the earlier resident size and the earlier peak, so
    // only memory beyond the old high-water mark counts; for example, a peak of 50,000 kB before
    // and 52,000 kB after gives 2,000.
    std::printf(
        "download %ju MB: %.3f s, %.0f MB/s, %d progress reports, peak RSS growth %ld kB "
        "(RSS before %ld kB, peak before %ld kB)\n",
        downloadMB, took, static_cast<double>(downloadMB) * 1e6 / kMB / took, reports,
        peakAfter - std::max(rssBefore, peakBefore), rssBefore, peakBefore);
  }

  std::string digest;
  const double ours = seconds([&] {
    auto got = kavrolab::base::FileSha256Hex(big);
    // The error is carried into a Status so that must can print it; on success the hex digest is
    // kept in digest.
    must(got.ok() ? kavrolab::base::Ok() : kavrolab::base::Status(got.error()), "FileSha256Hex");
    digest = *got;
  });
  const double theirs = runTool({"sha256sum", big.string()});
  std::printf("sha256 %ju MB: FileSha256Hex %.3f s (%.0f MB/s), sha256sum %.3f s (%.0f MB/s)\n",
              downloadMB, ours, static_cast<double>(downloadMB) / ours, theirs,
              static_cast<double>(downloadMB) / theirs);

  const double extract = seconds([&] {
    must(kavrolab::toolchain::extractTarGzFile(root / "m.tar.gz", "member", root / "ours"),
         "extractTarGzFile");
  });
  // tar writes into tar-out, created at start, so its output does not land on the member file the
  // archive was built from.
  const double tar =
      runTool({"tar", "-xzf", (root / "m.tar.gz").string(), "-C", (root / "tar-out").string()});
  std::printf("extract %ju MB member: extractTarGzFile %.3f s, tar -xzf %.3f s\n", memberMB,
              extract, tar);

  // The error_code overload keeps a failed cleanup from throwing at the end.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
