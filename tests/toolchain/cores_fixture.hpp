// A Manager over the stand-in CLI, with a local file server standing in for
// the board-manager index hosts, and helpers that seed the CLI's data
// folder with indexes and installed platforms.
#pragma once

#include <boost/json.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"
#include "toolchain/config.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::toolchain::cli_double {

using settings::ToolchainSettings;

inline constexpr std::string_view kIndexURL =
    "https://downloads.kavro.example/boards/package_esp32_index.json";
inline constexpr std::string_view kMirrorURL =
    "https://mirror.kavro.example/boards/package_esp32_index.json";

// A board-manager index with one platform per (version, number of tools);
// each release carries a "boards.txt" of one board with an upload-speed menu.
inline std::string IndexJSON(const std::string& vendor, const std::string& arch,
                             const std::vector<std::pair<std::string, int>>& releases) {
  boost::json::array platforms;
  for (const auto& [version, tools] : releases) {
    boost::json::array deps;
    for (int i = 0; i < tools; ++i) {
      deps.push_back({{"packager", vendor},
                      {"name", "tool" + std::to_string(i)},
                      {"version", "1." + std::to_string(i)}});
    }
    platforms.push_back({{"name", arch + " boards"},
                         {"architecture", arch},
                         {"version", version},
                         {"boards", boost::json::array{{{"name", "Dev Module"}}}},
                         {"toolsDependencies", deps},
                         {"boardsTxt",
                          "menu.UploadSpeed=Upload Speed\n"
                          "dev.name=Dev Module\n"
                          "dev.menu.UploadSpeed.921600=921600\n"
                          "dev.menu.UploadSpeed.115200=115200\n"}});
  }
  boost::json::object package{{"name", vendor},
                              {"maintainer", "Kavro Vendor"},
                              {"websiteURL", "https://vendor.example"},
                              {"platforms", platforms},
                              {"tools", boost::json::array()}};
  return boost::json::serialize(boost::json::object{{"packages", boost::json::array{package}}});
}

// Collects lines and progress reports from any thread.
struct Collected {
  struct Report {
    std::string step;
    std::string message;
    int percent;
  };
  void Line(std::string_view line) {
    const std::lock_guard hold(mu);
    lines.emplace_back(line);
  }
  void Progress(std::string_view step, std::string_view message, int percent) {
    const std::lock_guard hold(mu);
    reports.push_back({std::string(step), std::string(message), percent});
  }
  LineCallback LineFn() {
    return [this](std::string_view line) { Line(line); };
  }
  toolchain::Progress ProgressFn() {
    return [this](std::string_view s, std::string_view m, int p) { Progress(s, m, p); };
  }
  [[nodiscard]] bool HasLine(std::string_view text) {
    const std::lock_guard hold(mu);
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<Report> reports;
};

class CoresFixture {
 public:
  CoresFixture() {
    folder_.Install();
    Scenario("{}");
  }

  // ToolchainSettings with the index URL and its mirror.
  [[nodiscard]] static ToolchainSettings MirroredSettings() {
    ToolchainSettings settings;
    settings.AdditionalURLs = {std::string(kIndexURL)};
    settings.Mirrors = {{std::string(kIndexURL), std::string(kMirrorURL)}};
    return settings;
  }

  [[nodiscard]] std::unique_ptr<Manager> MakeManager(
      ToolchainSettings settings = MirroredSettings()) {
    ManagerOptions options;
    options.homeMask = base::HomeMask(folder_.layout().Root.string());
    auto manager = std::make_unique<Manager>(folder_.layout(), std::move(settings), options);
    EXPECT_TRUE(manager->WriteConfig().ok());
    return manager;
  }

  // A scenario with the record file and the index hosts mapped to the local
  // server; `members` are more members of the scenario object.
  void Scenario(const std::string& members) {
    boost::json::object doc = boost::json::parse(members).as_object();
    doc["record"] = folder_.recordPath().string();
    doc["url_map"] = {{"https://downloads.kavro.example/", server_.BaseURL() + "/primary/"},
                      {"https://mirror.kavro.example/", server_.BaseURL() + "/mirror/"}};
    folder_.Scenario(boost::json::serialize(doc));
  }

  // Puts an index into the CLI's data folder as if it had been fetched.
  void SeedIndex(const std::string& fileName, const std::string& json) const {
    kavrolab::testing::WriteFile(folder_.layout().Data / fileName, json);
  }

  // An installed platform as the CLI leaves it on disk.
  void SeedInstalled(const std::string& vendor, const std::string& arch, const std::string& version,
                     const std::string& boardsTxt) const {
    const auto dir = folder_.layout().Data / "packages" / vendor / "hardware" / arch / version;
    std::filesystem::create_directories(dir);
    kavrolab::testing::WriteFile(dir / "boards.txt", boardsTxt);
  }

  // The arguments of every recorded run, after the configuration pair.
  [[nodiscard]] std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    if (!std::filesystem::exists(folder_.recordPath())) {
      return runs;
    }
    for (const auto& entry : folder_.Recorded()) {
      std::vector<std::string> args;
      for (const auto& arg : entry.at("args").as_array()) {
        args.emplace_back(arg.as_string());
      }
      if (args.size() >= 2 && args[0] == "--config-file") {
        args.erase(args.begin(), args.begin() + 2);
      }
      runs.push_back(std::move(args));
    }
    return runs;
  }

  CLIDoubleFolder folder_;
  kavrolab::testing::FileServer server_;
};

}  // namespace kavrolab::toolchain::cli_double
