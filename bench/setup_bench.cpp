// The agent's own cost in a whole toolchain install against the stand-in
// CLI served from a local file server: wall time of the install operation
// from an empty data folder and again over the complete result, and the
// processor time of the agent's own threads meanwhile (std::clock counts
// this process only, not the CLI processes it starts and waits for).
// Prints medians over the rounds; asserts nothing.
//
//   setup_bench [rounds] 2>/dev/null
#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.hpp"
#include "libraries/official_library.hpp"
#include "ops/registry.hpp"
#include "setup/toolchain_install.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/archive_builder.hpp"
#include "toolchain/install_cli.hpp"
#include "toolchain/manager.hpp"

namespace {

using kavrolab::testing::ReadFile;
using kavrolab::testing::WriteFile;
namespace setup = kavrolab::setup;
namespace toolchain = kavrolab::toolchain;

// This version names both the release directory "/v1.5.1/" and the archive served by serveRelease,
// and Manager is told to expect it.
constexpr std::string_view kCLIVersion = "1.5.1";
constexpr std::string_view kIndexURL =
    "https://downloads.kavro.example/boards/package_esp32_index.json";

// One Install's wall and processor milliseconds, plus the operation's final state, which main
// requires to be "completed".
struct Sample {
  double wallMillis = 0;
  double cpuMillis = 0;
  std::string state;
};

// A single esp32 platform at 3.0.7, matching ESP32CoreVersion, with one board and four tool
// dependencies, tool0 to tool3, each at version 1.0.
std::string indexJSON() {
  boost::json::array tools;
  for (int i = 0; i < 4; ++i) {
    tools.push_back(
        {{"packager", "esp32"}, {"name", "tool" + std::to_string(i)}, {"version", "1.0"}});
  }
  boost::json::object platform{
      {"name", "esp32 boards"},     {"architecture", "esp32"},
      {"version", "3.0.7"},         {"boards", boost::json::array{{{"name", "ESP32 Dev Module"}}}},
      {"toolsDependencies", tools}, {"boardsTxt", "esp32.name=ESP32 Dev Module\n"}};
  boost::json::object package{{"name", "esp32"},
                              {"platforms", boost::json::array{platform}},
                              {"tools", boost::json::array()}};
  return boost::json::serialize(boost::json::object{{"packages", boost::json::array{package}}});
}

// One data folder with its server, manager and registry.
class Bench {
 public:
  // Members are built in declaration order (tmp_, layout_, server_, manager_, library_), so tmp_
  // exists here and server_ is ready before the body reads its BaseURL.
  Bench() : layout_(*kavrolab::base::Resolve(tmp_.path() / "root")) {
    settings::ToolchainSettings settings;
    settings.CLIVersion = kCLIVersion;
    settings.CLIBaseURL = server_.BaseURL();
    settings.ESP32CoreVersion = "3.0.7";
    settings.AdditionalURLs = {std::string(kIndexURL)};
    // Manager is made only after the settings point CLIBaseURL at the local server.
    manager_ = std::make_unique<toolchain::Manager>(layout_, settings);
    serveRelease();
    server_.Put("/primary/boards/package_esp32_index.json", indexJSON());
    boost::json::object scenario{
        {"url_map", {{"https://downloads.kavro.example/", server_.BaseURL() + "/primary/"}}}};
    WriteFile(layout_.CLI / "double-scenario.json", boost::json::serialize(scenario));
  }

  Sample Install() {
    // The body sets this promise right after runToolchainInstall returns, so the wait below ends
    // when the install work ends, not on later registry bookkeeping.
    std::promise<void> ended;
    const setup::InstallDeps deps{
        .Manager = *manager_, .Library = library_, .HomeMask = {}, .InvalidateStatus = [] {}};
    kavrolab::ops::Registry registry;
    // Both clocks start before Start, so starting the worker thread is included in the sample.
    const std::clock_t cpuStart = std::clock();
    const auto start = std::chrono::steady_clock::now();
    // The registry is local to this call, so each Install starts with no earlier operations and
    // the ID looked up below is this one's.
    const auto op = registry.Start(
        "toolchain", "tc_", true,
        [&](const kavrolab::base::CancellationToken& token, kavrolab::ops::Op& running) {
          auto outcome = setup::runToolchainInstall(deps, token, running);
          ended.set_value();
          return outcome;
        });
    ended.get_future().wait();
    Sample sample;
    sample.wallMillis =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sample.cpuMillis = 1e3 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    registry.Shutdown();  // joins the worker, so its state is final
    // Read only after Shutdown, so main sees the state the worker left.
    sample.state = registry.Get(op->ID())->State;
    return sample;
  }

 private:
  // Packs the CLI double as "arduino-cli" in a tar.gz and serves it under /v<version>/. Beside it
  // sits a checksums file whose line is "<hex>  <name>", with two spaces between digest and name.
  void serveRelease() {
    toolchain::testing::ArchiveEntry tool;
    tool.path = "arduino-cli";
    tool.content = ReadFile(KAVROLAB_CLI_DOUBLE_PATH);
    const auto file = tmp_ / "release.tar.gz";
    toolchain::testing::WriteArchive(file, toolchain::testing::ArchiveFormat::kTarGz, {tool});
    const std::string dir = "/v" + std::string(kCLIVersion) + "/";
    const std::string name = toolchain::CLIArchiveName(kCLIVersion);
    server_.Put(dir + name, ReadFile(file));
    server_.Put(dir + std::string(kCLIVersion) + "-checksums.txt",
                *base::FileSha256Hex(file) + "  " + name + "\n");
  }

  kavrolab::testing::TempDir tmp_;
  kavrolab::base::Layout layout_;
  kavrolab::testing::FileServer server_;
  std::unique_ptr<toolchain::Manager> manager_;
  kavrolab::libraries::OfficialLibrary library_;
};

// Takes a copy and sorts it; with an even count it picks the upper middle, e.g. index 2 of 4
// values. main always passes at least one value, since rounds is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atoi, which is raised to 1 round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> coldWall, coldCPU, warmWall, warmCPU;
  for (int i = 0; i < rounds; ++i) {
    // A new Bench per round means a fresh temp folder and server. The first Install runs from an
    // empty data folder, and the second over the complete result.
    Bench bench;
    const Sample cold = bench.Install();
    const Sample warm = bench.Install();
    if (cold.state != "completed" || warm.state != "completed") {
      // Written to stdout, since the usage line sends stderr to /dev/null.
      std::fprintf(stdout, "round %d: install ended %s / %s\n", i, cold.state.c_str(),
                   warm.state.c_str());
      return 1;
    }
    coldWall.push_back(cold.wallMillis);
    coldCPU.push_back(cold.cpuMillis);
    warmWall.push_back(warm.wallMillis);
    warmCPU.push_back(warm.cpuMillis);
  }
  std::printf("toolchain install, median of %d rounds (agent CPU excludes the CLI processes)\n",
              rounds);
  std::printf("  empty data folder : wall %8.1f ms   agent CPU %7.1f ms\n", median(coldWall),
              median(coldCPU));
  std::printf("  already installed : wall %8.1f ms   agent CPU %7.1f ms\n", median(warmWall),
              median(warmCPU));
  return 0;
}
