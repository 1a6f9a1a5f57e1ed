// Times the two looks at the CLI's data folder that need no CLI run, on a
// folder with 20 installed platforms and a 5 MB board-manager index: the
// versions of a platform on disk (status document, build check) and the
// tool count of a release (core install progress). Prints the median of
// many runs; asserts nothing.
//
//   cores_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/layout.hpp"
#include "toolchain/index_files.hpp"
#include "toolchain/platforms.hpp"

namespace {

namespace fs = std::filesystem;

// Median wall time of `runs` calls; `cpu` gets the median processor time
// (the machine may be shared, which inflates wall times).
double medianMicros(int runs, const std::function<void()>& body, double* cpu = nullptr) {
  std::vector<double> times;
  std::vector<double> cpuTimes;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    body();
    const auto stop = std::chrono::steady_clock::now();
    cpuTimes.push_back(1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC);
    times.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(times.begin(), times.end());
  std::sort(cpuTimes.begin(), cpuTimes.end());
  if (cpu != nullptr) {
    *cpu = cpuTimes[cpuTimes.size() / 2];
  }
  return times[times.size() / 2];
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// 20 platforms of 4 vendors, three versions each, two of them installed.
void seedPlatforms(const fs::path& data) {
  for (int p = 0; p < 20; ++p) {
    const fs::path arch = data / "packages" / ("vendor" + std::to_string(p % 4)) / "hardware" /
                          ("arch" + std::to_string(p));
    for (int v = 0; v < 3; ++v) {
      const fs::path version = arch / ("1." + std::to_string(v) + ".0");
      fs::create_directories(version);
      if (v > 0) {
        writeFile(version / "boards.txt", std::string(20000, 'b'));
      }
    }
  }
}

// An index of about `bytes`, shaped like the ESP32 one: many releases with
// boards and tool lists; the release looked for is the last one.
std::string bigIndex(std::size_t bytes, int& releases) {
  std::string platforms;
  int n = 0;
  while (platforms.size() < bytes) {
    if (n > 0) {
      platforms += ',';
    }
    platforms += R"({"name":"esp32","architecture":"esp32","version":"2.0.)" + std::to_string(n) +
                 R"(","category":"ESP32","url":"https://example.invalid/esp32-2.0.)" +
                 std::to_string(n) + R"(.zip","checksum":"SHA-256:)" + std::string(64, 'a') +
                 R"(","size":"123456","boards":[)";
    for (int b = 0; b < 40; ++b) {
      platforms +=
          std::string(b ? "," : "") + R"({"name":"Board number )" + std::to_string(b) + R"("})";
    }
    platforms += R"(],"toolsDependencies":[)";
    for (int t = 0; t < 12; ++t) {
      platforms += std::string(t ? "," : "") + R"({"packager":"esp32","name":"tool)" +
                   std::to_string(t) + R"(","version":"1.0.)" + std::to_string(n) + R"("})";
    }
    platforms += "]}";
    ++n;
  }
  releases = n;
  return R"({"packages":[{"name":"esp32","maintainer":"Espressif","platforms":[)" + platforms +
         R"(],"tools":[]}]})";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path root = fs::temp_directory_path() /
                        ("kavrolab-cores-bench-" + std::to_string(std::random_device()()));
  const kavrolab::base::Layout layout = kavrolab::base::ComputeLayout(root);
  seedPlatforms(layout.Data);
  int releases = 0;
  const std::string index = bigIndex(5 * 1024 * 1024, releases);
  writeFile(layout.Data / "package_esp32_index.json", index);
  int found = 0;
  double onDiskCPU = 0;
  const double onDisk = medianMicros(
      runs,
      [&] {
        found = static_cast<int>(
            kavrolab::toolchain::InstalledVersionsOnDisk(layout, "vendor3:arch19").size());
      },
      &onDiskCPU);
  std::printf(
      "InstalledVersionsOnDisk (20 platforms): median %.1f us wall, %.1f us cpu (%d versions)\n",
      onDisk, onDiskCPU, found);

  // The last release: the search walks the whole document.
  const std::string version = "2.0." + std::to_string(releases - 1);
  int tools = 0;
  const int indexRuns = std::max(1, runs / 10);
  double countCPU = 0;
  const double count = medianMicros(
      indexRuns,
      [&] { tools = kavrolab::toolchain::CountIndexTools(layout.Data, "esp32", "esp32", version); },
      &countCPU);
  std::printf("countTools (%.1f MB index, %s): median %.1f us wall, %.1f us cpu (%d tools)\n",
              static_cast<double>(index.size()) / (1024 * 1024), version.c_str(), count, countCPU,
              tools);
  std::error_code ec;
  fs::remove_all(root, ec);
  return tools == 12 && found == 2 ? 0 : 1;
}
