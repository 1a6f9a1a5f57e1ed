// A real API over a data folder the test fills by hand (CLI executable,
// core folders, toolchain manifest), with real certificates, a settable
// clock and a trust answer the test sets.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api_fixture.hpp"
#include "base/layout.hpp"
#include "certs/bundle.hpp"
#include "handler_call.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/manifest.hpp"

namespace kavrolab::apitest {

// Every SettableClock in the fixture starts here, so a test that needs time to pass moves the
// clock forward from this value.
inline constexpr std::int64_t kStartSeconds = 1'740'812'709;  // 2025-03-01T07:05:09Z

struct StatusFixture {
  // An empty root puts the data folder inside the fixture's own temporary dir; `dir` is declared
  // before `layout` so that it already exists when this initializer calls dir.path().
  explicit StatusFixture(std::filesystem::path root = {})
      : layout(base::ComputeLayout(root.empty() ? dir.path() : root)), clock(kStartSeconds) {
    std::filesystem::create_directories(layout.Root);
    auto issued = certs::Ensure(layout.Certs);
    EXPECT_TRUE(issued.ok()) << issued.error().Text();
    bundle = std::make_shared<const certs::Bundle>(std::move(*issued));
    api::Deps deps;
    deps.Layout = layout;
    deps.Settings = TestSettings(layout);
    deps.Owner = "tray";
    deps.Port = 8991;
    deps.Now = clock.clock();
    deps.Certs = bundle;
    // The API asks this lambda whether the certificate is trusted. It counts each query, runs the
    // test's optional hook in the middle of the check, and then returns whatever `trusted` holds
    // at that moment. It captures `this`, so the fixture has to outlive `api`.
    deps.TrustedBySystem = [this] {
      ++trustChecks;
      if (duringTrustCheck) {
        duringTrustCheck();
      }
      return trusted.load();
    };
    api = api::API::New(std::move(deps));
  }

  // Puts a shell-script stub where the CLI binary belongs and records `version` in the manifest.
  // Reading the manifest first keeps the fields other helpers have already written.
  void installCLI(const std::string& version) {
    std::filesystem::create_directories(layout.CLI);
    testing::WriteFile(layout.CLIBinary(), "#!/bin/sh\n");
    auto manifest = toolchain::readManifest(layout);
    manifest.ArduinoCLIVersion = version;
    writeManifest(manifest);
  }

  // A core version folder, holding "boards.txt" unless `complete` is false.
  void addCore(const std::string& version, bool complete = true) {
    // The folder path is built under the data folder as packages/esp32/hardware/esp32/<version>.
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

  void writeManifest(const toolchain::toolchainManifest& manifest) {
    const auto written = toolchain::writeManifest(layout, manifest);
    EXPECT_TRUE(written.ok()) << written.error().Text();
  }

  // A "?query" suffix goes on the target only when `rawQuery` is non-empty, so a bare call asks
  // for plain /v1/status.
  static server::Request request(const std::string& rawQuery = {}) {
    server::Request request = MakeRequest("GET", "/v1/status");
    request.rawQuery = rawQuery;
    if (!rawQuery.empty()) {
      request.target += "?" + rawQuery;
    }
    return request;
  }

  // A non-200 response counts as a test failure, and a body that is not a JSON object comes back
  // as an empty object. Later key checks then fail instead of crashing.
  boost::json::object get(const std::string& rawQuery = {}) {
    const server::Response response = Call(api->Handler(), request(rawQuery));
    EXPECT_EQ(response.status, 200) << response.body;
    const boost::json::value body = BodyJSON(response);
    return body.is_object() ? body.as_object() : boost::json::object{};
  }

  testing::TempDir dir;
  base::Layout layout;
  SettableClock clock;
  // This is atomic so the test can flip the answer while the API reads it through the trust
  // callback.
  std::atomic<bool> trusted{false};
  // Tests read this to see how many times the API asked about trust.
  std::atomic<int> trustChecks{0};
  std::function<void()> duringTrustCheck;  // set before the calls it should see
  std::shared_ptr<const certs::Bundle> bundle;
  std::unique_ptr<api::API> api;  // last: goes first, while the rest still lives
};

// Returns the member names in the order the object holds them, or an empty list for anything that
// is not an object.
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
