// A data folder, a local file server with the stand-in CLI packed as its
// release archive and a board-manager index, a Manager over them, and a
// registry in which the toolchain install runs as the agent runs it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "libraries/official_library.hpp"
#include "ops/op_json.hpp"
#include "ops/registry.hpp"
#include "setup/release_fixture.hpp"
#include "setup/toolchain_install.hpp"
#include "support/file_server.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"
#include "toolchain/cores_fixture.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::setup::testing {

using namespace std::chrono_literals;
using kavrolab::testing::ReadFile;
using kavrolab::testing::WriteFile;

inline constexpr std::string_view kCLIVersion = "1.5.1";
inline constexpr std::string_view kCoreVersion = "3.0.7";
inline constexpr auto kLong = std::chrono::seconds(60);  // reached only when broken

class InstallFixture : public ::testing::Test {
 protected:
  InstallFixture() {
    settings_.CLIVersion = kCLIVersion;
    settings_.CLIBaseURL = server_.BaseURL();
    settings_.ESP32CoreVersion = kCoreVersion;
    settings_.AdditionalURLs = {std::string(toolchain::cli_double::kIndexURL)};
    toolchain::ManagerOptions options;
    options.homeMask = mask();
    manager_ = std::make_shared<toolchain::Manager>(layout(), settings_, options);
    ServeRelease();
    ServeIndex({{std::string(kCoreVersion), 2}});
    Scenario("{}");
  }

  [[nodiscard]] const base::Layout& layout() const { return folder_.layout(); }
  // The data root stands in for the user's home folder.
  [[nodiscard]] base::HomeMask mask() const { return base::HomeMask(layout().Root.string()); }

  // Serves the stand-in as the release archive with a checksum list naming
  // `digest` (the archive's own when empty).
  void ServeRelease(std::string digest = {}) {
    ServeCLIRelease(server_, folder_.path("release.tar.gz"), kCLIVersion, std::move(digest));
  }

  // The board-manager index with these ESP32 releases (version, number of
  // tools), each defining the board the test compile is for.
  void ServeIndex(const std::vector<std::pair<std::string, int>>& releases) {
    server_.Put("/primary/boards/package_esp32_index.json", ESP32IndexJSON(releases));
  }

  // The stand-in's scenario: `members` plus the index host mapped to the
  // local server.
  void Scenario(const std::string& members) {
    boost::json::object doc = boost::json::parse(members).as_object();
    doc["record"] = folder_.recordPath().string();
    doc["url_map"] = {{"https://downloads.kavro.example/", server_.BaseURL() + "/primary/"}};
    folder_.Scenario(boost::json::serialize(doc));
  }

  [[nodiscard]] InstallDeps Deps() {
    return InstallDeps{.Manager = *manager_,
                       .Library = library_,
                       .HomeMask = mask(),
                       .InvalidateStatus = [this] { ++invalidations_; },
                       .Options = options_};
  }

  // The install as the route runs it, for handleToolchainInstall.
  [[nodiscard]] ops::Work Work() {
    return [this](const base::CancellationToken& token, ops::Op& op) {
      return runToolchainInstall(Deps(), token, op);
    };
  }

  std::shared_ptr<ops::Op> Start() {
    return registry_.Start(std::string(kOperationKind), kOperationPrefix, true, Work());
  }

  // Waits for the operation to end and returns its final record.
  ops::Snapshot Finish(const std::string& id) {
    EXPECT_TRUE(kavrolab::testing::WaitUntil([&] { return !registry_.Get(id)->Active(); }, kLong));
    return *registry_.Get(id);
  }

  [[nodiscard]] static bool HasLine(const ops::Snapshot& op, std::string_view text) {
    for (const auto& line : op.Logs) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Logs the whole record when an expectation about it fails.
  [[nodiscard]] static std::string Dump(const ops::Snapshot& op) {
    return boost::json::serialize(ops::opJSON(op));
  }

  toolchain::cli_double::CLIDoubleFolder folder_;
  kavrolab::testing::FileServer server_;
  settings::ToolchainSettings settings_;
  std::shared_ptr<toolchain::Manager> manager_;
  libraries::OfficialLibrary library_;
  InstallOptions options_;
  std::atomic<int> invalidations_{0};
  ops::Registry registry_;  // last: joined first
};

}  // namespace kavrolab::setup::testing
