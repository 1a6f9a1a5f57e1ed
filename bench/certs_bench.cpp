// Times Ensure on a folder with four good files (every start after the
// first) and on an empty folder (the first start), and VerifiedBySystem with
// and without a user NSS database. Prints the median of many runs; asserts
// nothing.
//
//   kavrolab_certs_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "certs/bundle.hpp"
#include "certs/trust.hpp"
#include "platform/subprocess.hpp"
#include "platform/trust_store.hpp"

namespace {

namespace fs = std::filesystem;
using kavrolab::certs::Bundle;
using kavrolab::certs::Ensure;

double medianMicros(int runs, const std::function<void(int)>& body) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body(i);
    const auto stop = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

Bundle mustEnsure(const fs::path& dir) {
  auto bundle = Ensure(dir);
  if (!bundle.ok()) {
    std::fprintf(stderr, "Ensure failed: %s\n", bundle.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*bundle);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path root = fs::temp_directory_path() /
                        ("kavrolab-certs-bench-" + std::to_string(std::random_device()()));
  fs::create_directories(root);

  const Bundle bundle = mustEnsure(root / "warm");
  const double warm = medianMicros(runs, [&](int) {
    if (mustEnsure(root / "warm").Renewed) {
      std::exit(1);  // the files were not reused: the measurement would be wrong
    }
  });
  const double cold =
      medianMicros(runs, [&](int i) { mustEnsure(root / ("cold" + std::to_string(i))); });
  std::printf("Ensure, four good files : median %.0f us over %d runs\n", warm, runs);
  std::printf("Ensure, empty folder    : median %.0f us over %d runs\n", cold, runs);

  kavrolab::platform::NssTrustStore noDatabase({.home = root / "home-empty"});
  const double systemOnly = medianMicros(std::max(1, runs / 10), [&](int) {
    (void)kavrolab::certs::VerifiedBySystem(bundle, noDatabase);
  });
  std::printf("VerifiedBySystem, no NSS database  : median %.0f us\n", systemOnly);
  if (kavrolab::platform::FindInPath("certutil")) {
    kavrolab::platform::NssTrustStore trusted({.home = root / "home"});
    if (kavrolab::certs::Trust(bundle, trusted).ok()) {
      const double withDatabase = medianMicros(std::max(1, runs / 10), [&](int) {
        (void)kavrolab::certs::VerifiedBySystem(bundle, trusted);
      });
      std::printf("VerifiedBySystem, one NSS database : median %.0f us\n", withDatabase);
      // The database unchanged since the last listing, as between two status
      // documents (no settling time, so that the fresh files count).
      kavrolab::platform::NssTrustStore settled({.home = root / "home", .settle = {}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      (void)kavrolab::certs::VerifiedBySystem(bundle, settled);
      const double reused = medianMicros(std::max(1, runs / 10), [&](int) {
        (void)kavrolab::certs::VerifiedBySystem(bundle, settled);
      });
      std::printf("VerifiedBySystem, listing reused   : median %.0f us\n", reused);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
