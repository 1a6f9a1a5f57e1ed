// The HTTP layer with the status routes bound, over a data folder the test
// fills by hand (CLI executable, core folders, toolchain manifest), with real
// certificates, an operation registry, a settable clock and a trust answer
// the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/layout.hpp"
#include "certs/bundle.hpp"
#include "http/api.hpp"
#include "http/api_fixture.hpp"
#include "http/handler_call.hpp"
#include "ops/registry.hpp"
#include "status/status_service.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/manifest.hpp"

namespace kavrolab::apitest {

struct StatusFixture {
  explicit StatusFixture(std::filesystem::path root = {})
      : layout(base::ComputeLayout(root.empty() ? dir.path() : root)) {
    std::filesystem::create_directories(layout.Root);
    auto issued = certs::Ensure(layout.Certs);
    EXPECT_TRUE(issued.ok()) << issued.error().Text();
    bundle = std::make_shared<const certs::Bundle>(std::move(*issued));
    http::Deps deps;
    deps.Layout = layout;
    deps.Settings = TestSettings(layout);
    deps.Now = clock.clock();
    api = std::make_unique<http::API>(std::move(deps));
    status::Sources sources;
    sources.Layout = layout;
    sources.Certs = bundle;
    sources.TrustedBySystem = [this] {
      ++trustChecks;
      if (duringTrustCheck) {
        duringTrustCheck();
      }
      return trusted.load();
    };
    sources.Operations = &registry;
    sources.Owner = "tray";
    sources.Port = 8991;
    sources.Started = api->started();
    status =
        std::make_unique<status::StatusService>(std::move(sources), api->pool(), clock.clock());
    status->BindRoutes(api->routes());
  }

  ~StatusFixture() {
    // Handlers on the pool and operations may reach the status; they end
    // first.
    api->pool().Close();
    registry.Shutdown();
  }

  void installCLI(const std::string& version) {
    std::filesystem::create_directories(layout.CLI);
    testing::WriteFile(layout.CLIBinary(), "#!/bin/sh\n");
    auto manifest = toolchain::readManifest(layout);
    manifest.ArduinoCLIVersion = version;
    writeManifest(manifest);
  }

  // A core version folder, holding "boards.txt" unless `complete` is false.
  void addCore(const std::string& version, bool complete = true) {
    const auto folder = layout.Data / "packages" / "esp32" / "hardware" / "esp32" / version;
    std::filesystem::create_directories(folder);
    if (complete) {
      testing::WriteFile(folder / "boards.txt", "esp32.name=ESP32 Dev Module\n");
    }
  }

  // Records a passed (or failed) test compile of `core`.
  void recordSmokeTest(const std::string& core, bool ok = true) {
    auto manifest = toolchain::readManifest(layout);
    manifest.ESP32CoreVersion = core;
    manifest.SmokeTestOK = ok;
    manifest.SmokeTestedAt = "2025-03-01T07:00:00Z";
    writeManifest(manifest);
  }

  void writeManifest(const toolchain::ToolchainManifest& manifest) {
    const auto written = toolchain::writeManifest(layout, manifest);
    EXPECT_TRUE(written.ok()) << written.error().Text();
  }

  static server::Request request(const std::string& rawQuery = {}) {
    server::Request request = MakeRequest("GET", "/v1/status");
    request.rawQuery = rawQuery;
    if (!rawQuery.empty()) {
      request.target += "?" + rawQuery;
    }
    return request;
  }

  boost::json::object get(const std::string& rawQuery = {}) {
    const server::Response response = Call(api->Handler(), request(rawQuery));
    EXPECT_EQ(response.status, 200) << response.body;
    const boost::json::value body = BodyJSON(response);
    return body.is_object() ? body.as_object() : boost::json::object{};
  }

  testing::TempDir dir;
  base::Layout layout;
  SettableClock clock;
  std::atomic<bool> trusted{false};
  std::atomic<int> trustChecks{0};
  std::function<void()> duringTrustCheck;  // set before the calls it should see
  std::shared_ptr<const certs::Bundle> bundle;
  // The end of an operation drops the cached document, as in the agent.
  ops::Registry registry{clock.clock(), [this] { status->invalidateStatus(); }};
  // Last: they go first, while the rest still lives.
  std::unique_ptr<http::API> api;
  std::unique_ptr<status::StatusService> status;
};

inline std::vector<std::string> Keys(const boost::json::value& value) {
  std::vector<std::string> keys;
  if (value.is_object()) {
    for (const auto& member : value.as_object()) {
      keys.emplace_back(member.key());
    }
  }
  return keys;
}

}  // namespace kavrolab::apitest
