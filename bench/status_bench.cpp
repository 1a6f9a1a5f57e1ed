// The cost of one uncached status document over a data folder that holds a
// whole toolchain: the CLI, three ESP32 core releases, the toolchain
// manifest and an installed official library (which the document hashes).
// The system-trust answer is a stub here; kavrolab_certs_bench times the
// real one. Prints the median of many runs; asserts nothing.
//
//   status_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/layout.hpp"
#include "certs/bundle.hpp"
#include "http/worker_pool.hpp"
#include "libraries/official_library.hpp"
#include "ops/registry.hpp"
#include "platform/environment.hpp"
#include "platform/process_info.hpp"
#include "status/status_service.hpp"
#include "toolchain/manifest.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kavrolab;

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void fillToolchain(const base::Layout& layout) {
  writeFile(layout.CLIBinary(), "#!/bin/sh\n");
  for (const char* version : {"3.2.0", "3.3.10", "3.3.11"}) {
    writeFile(layout.Data / "packages/esp32/hardware/esp32" / version / "boards.txt", "x\n");
  }
  toolchain::ToolchainManifest manifest;
  manifest.ArduinoCLIVersion = "1.5.1";
  manifest.ESP32CoreVersion = "3.3.11";
  manifest.SmokeTestOK = true;
  (void)toolchain::writeManifest(layout, manifest);
  libraries::OfficialLibrary carried;
  (void)carried.Install(layout.LibrariesDir());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  const fs::path root =
      fs::temp_directory_path() / ("status-bench-" + std::to_string(platform::CurrentProcessId()));
  const base::Layout layout = base::ComputeLayout(root);
  fillToolchain(layout);
  auto bundle = certs::Ensure(layout.Certs);
  if (!bundle.ok()) {
    std::fprintf(stderr, "certificates: %s\n", bundle.error().Text().c_str());
    return 1;
  }
  ops::Registry registry;
  http::WorkerPool pool;
  status::Sources sources;
  sources.Layout = layout;
  sources.Certs = std::make_shared<const certs::Bundle>(std::move(*bundle));
  sources.TrustedBySystem = [] { return false; };
  sources.Operations = &registry;
  sources.Owner = "headless";
  sources.Started = std::chrono::system_clock::now();
  status::StatusService service(std::move(sources), pool);

  std::vector<double> micros;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto status = service.computeStatus(/*refresh=*/true);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (i == 0 && !status->Toolchain.BundledLibrary.Ready) {
      std::fprintf(stderr, "the installed library did not verify\n");
    }
  }
  std::sort(micros.begin(), micros.end());
  std::printf("uncached status document: median %.0f us, p90 %.0f us (%d runs)\n",
              micros[micros.size() / 2], micros[micros.size() * 9 / 10], runs);
  fs::remove_all(root);
  return 0;
}
