// The status document through the real route: its shape, the cache, the
// toolchain readiness read from a hand-made data folder, the install
// operation, and the tray summary.
#include "status/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "base/build_info.hpp"
#include "base/cancellation.hpp"
#include "base/time_format.hpp"
#include "certs/issue.hpp"
#include "http/query.hpp"
#include "libraries/official_library.hpp"
#include "platform/process_info.hpp"
#include "status_fixture.hpp"

namespace kavrolab::status {
namespace {

namespace bj = boost::json;
using apitest::Keys;
using apitest::StatusFixture;
using ::testing::ElementsAre;

TEST(StatusDocument, MembersInOrderWithTheirValues) {
  StatusFixture f;
  f.trusted = true;
  f.clock.advance(std::chrono::seconds(42));
  const bj::object doc = f.get();

  EXPECT_THAT(Keys(doc), ElementsAre("name", "version", "healthy", "agent", "toolchain",
                                     "capabilities", "certificate", "builds"));
  EXPECT_EQ(doc.at("name"), "kavrolab-agent");
  EXPECT_EQ(doc.at("version"), "3.1.0");
  EXPECT_EQ(doc.at("healthy"), true);

  const bj::value& agent = doc.at("agent");
  EXPECT_THAT(Keys(agent), ElementsAre("arch", "commit", "name", "os", "owner", "protocol",
                                       "started_at", "uptime_seconds", "version"));
  EXPECT_EQ(agent.at("arch"), bj::value(platform::ArchitectureName()));
  EXPECT_EQ(agent.at("os"), bj::value(platform::OperatingSystemName()));
  EXPECT_EQ(agent.at("commit"), bj::value(std::string(base::kCommit)));
  EXPECT_EQ(agent.at("name"), "kavrolab-agent");
  EXPECT_EQ(agent.at("owner"), "tray");
  EXPECT_EQ(agent.at("protocol"), 2);
  EXPECT_EQ(agent.at("started_at"), "2025-03-01T07:05:09Z");
  // `started_at` stays at the fixture's starting instant while `uptime_seconds` follows the 42
  // seconds the clock was advanced.
  EXPECT_EQ(agent.at("uptime_seconds"), 42);
  EXPECT_EQ(agent.at("version"), "3.1.0");

  EXPECT_THAT(Keys(doc.at("toolchain")),
              ElementsAre("ready", "arduino_cli", "esp32_core", "smoke_test", "bundled_library",
                          "install_operation_active"));
  EXPECT_EQ(doc.at("capabilities"), bj::parse(R"({"board_manager":true,"board_options":true,
      "direct_local":true,"http_fallback":true,"library_install":true,"native_ports":true})"));

  const bj::value& cert = doc.at("certificate");
  EXPECT_THAT(Keys(cert), ElementsAre("expires_at", "fingerprint", "trusted"));
  // `expires_at` is the leaf certificate's notAfter, formatted by FormatUTCSeconds, and the
  // fingerprint is the leaf's; the next line checks that it is not the CA's.
  EXPECT_EQ(cert.at("expires_at"),
            bj::value(base::FormatUTCSeconds(certs::notAfter(f.bundle->Leaf.get()))));
  EXPECT_EQ(cert.at("fingerprint"), bj::value(certs::Fingerprint(f.bundle->Leaf)));
  EXPECT_NE(cert.at("fingerprint"), bj::value(certs::Fingerprint(f.bundle->CA)));
  EXPECT_EQ(cert.at("trusted"), true);

  EXPECT_EQ(doc.at("builds"), bj::parse(R"({"compiling":false,"flashing":false})"));
}

// With nothing installed in the data folder, each component reports only `ready: false`, with no
// version, except the bundled library, which still names 1.4.0. `trusted` is false because this
// test leaves the fixture's trust unset.
TEST(StatusDocument, NoToolchainAtAll) {
  StatusFixture f;
  const bj::object doc = f.get();
  EXPECT_EQ(doc.at("toolchain"), bj::parse(R"({
      "ready": false,
      "arduino_cli": {"ready": false},
      "esp32_core": {"ready": false},
      "smoke_test": {"ready": false},
      "bundled_library": {"ready": false, "version": "1.4.0"},
      "install_operation_active": false})"));
  EXPECT_EQ(doc.at("certificate").at("trusted"), false);

  // The tray still counts as Ready, and only raises a warning with its not-installed line, when no
  // compile component is present.
  const Status tray = f.status->TrayStatus();
  EXPECT_TRUE(tray.Ready);
  EXPECT_TRUE(tray.Warning);
  EXPECT_EQ(tray.Line, "Siap · komponen kompilasi belum dipasang");
}

// A document made at time zero is still served one second later. The CLI installed in between
// stays hidden, and `refresh=0` is served from the cache too. Only `refresh=1` recomputes, and
// shows uptime 1 and CLI 1.5.1.
TEST(StatusCache, ReusedWithinTheWindowUnlessRefreshedOrInvalidated) {
  StatusFixture f;
  const bj::object first = f.get();
  f.installCLI("1.5.1");  // a change the cached document does not show yet
  f.clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(f.get(), first);
  EXPECT_EQ(f.get("refresh=0"), first);

  const bj::object refreshed = f.get("refresh=1");
  EXPECT_EQ(refreshed.at("agent").at("uptime_seconds"), 1);
  EXPECT_EQ(refreshed.at("toolchain").at("arduino_cli"),
            bj::parse(R"({"ready":true,"version":"1.5.1"})"));

  // A core added after the refresh stays hidden until `invalidateStatus` drops the cached
  // document.
  f.addCore("3.3.11");
  EXPECT_EQ(f.get(), refreshed);
  f.status->invalidateStatus();
  EXPECT_EQ(f.get().at("toolchain").at("esp32_core"),
            bj::parse(R"({"ready":true,"version":"3.3.11"})"));
}

// Reused at one second in the previous test but recomputed at two seconds here, which bounds the
// cache window between those two values.
TEST(StatusCache, ExpiresAfterTheWindowAndWhenTheClockGoesBack) {
  StatusFixture f;
  const bj::object first = f.get();
  f.clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(f.get().at("agent").at("uptime_seconds"), 2);

  f.installCLI("1.5.1");
  // A clock set back must not keep the old document alive; the uptime
  // never goes below zero.
  f.clock.advance(std::chrono::seconds(-60));
  const bj::object back = f.get();
  EXPECT_EQ(back.at("agent").at("uptime_seconds"), 0);
  EXPECT_EQ(back.at("toolchain").at("arduino_cli").at("ready"), true);
}

// `trustChecks` counts the fixture's trust queries. A cached answer adds none, and each fresh
// computation adds exactly one.
TEST(StatusCache, TrustIsAskedOncePerComputation) {
  StatusFixture f;
  (void)f.get();
  (void)f.get();
  EXPECT_EQ(f.trustChecks, 1);
  (void)f.get("refresh=1");
  EXPECT_EQ(f.trustChecks, 2);
}

TEST(StatusCache, WarmingMakesTheDocumentBeforeAnyRequest) {
  StatusFixture f;
  f.status->WarmStatus();
  // Once made, the warmed document answers on the caller's thread.
  EXPECT_TRUE(testing::WaitUntil([&] {
    return apitest::Start(f.api->Handler(), StatusFixture::request())
               .wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  // Had the polling requests computed their own document, trustChecks would be above 1.
  EXPECT_EQ(f.trustChecks, 1) << "computed once, by the warming";
}

TEST(StatusCache, CachedAnswerComesAtOnceAndNeverWaitsForAComputation) {
  using namespace std::chrono_literals;
  StatusFixture f;
  const bj::object first = f.get();
  // A cached answer is given on the caller's thread, before the call returns.
  auto cached = apitest::Start(f.api->Handler(), StatusFixture::request());
  ASSERT_EQ(cached.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(apitest::BodyJSON(cached.get()), first);

  // While a refresh is computing, the caller's thread is not held up: the
  // plain request waits on the pool for the new document instead.
  std::promise<void> release;
  // A shared_future, unlike the promise, can be copied into the hook, which blocks the refresh
  // inside its trust check until `release` is set.
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> computing;
  f.duringTrustCheck = [&computing, released] {
    computing.set_value();
    released.wait();
  };
  auto refreshing = apitest::Start(f.api->Handler(), StatusFixture::request("refresh=1"));
  // Waiting here guarantees the refresh is mid-computation before the plain request is started.
  computing.get_future().wait();
  // The plain request starts on its own thread, so a handler that blocked its caller shows up as a
  // 5-second timeout instead of hanging the test.
  auto starting = std::async(std::launch::async, [&f] {
    return apitest::Start(f.api->Handler(), StatusFixture::request());
  });
  const bool returned = starting.wait_for(5s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the caller's thread waited for the computation";
  f.clock.advance(1s);
  release.set_value();
  auto waiting = starting.get();
  const bj::value refreshed = apitest::BodyJSON(refreshing.get());
  // The plain request issued during the refresh gets the refreshed document, not the older cached
  // one, and trustChecks 2 shows it did not start a third computation.
  EXPECT_EQ(apitest::BodyJSON(waiting.get()), refreshed);
  EXPECT_EQ(f.trustChecks, 2);
}

// One row of the core-selection table. `smokeOK` is whether the recorded test compile passed.
// `wantVersion` is the core the document should name, and `wantReady` is the expected readiness of
// both the smoke test and the whole toolchain.
struct CoreCase {
  std::string name;
  std::string recorded;  // the manifest's core version
  bool smokeOK;
  std::string wantVersion;
  bool wantReady;
};

TEST(StatusToolchain, CoreSelectionAndReadiness) {
  const CoreCase cases[] = {
      {"recorded newest", "3.3.11", true, "3.3.11", true},
      {"recorded older", "3.2.0", true, "3.2.0", true},
      {"recorded not on disk", "3.0.7", true, "3.3.11", false},
      {"recorded folder without boards.txt", "3.4.0", true, "3.3.11", false},
      {"test compile failed", "3.3.11", false, "3.3.11", false},
      {"no core recorded", "", true, "3.3.11", false},
  };
  // Each row gets a fresh fixture with complete cores 3.2.0 and 3.3.11 and incomplete ones
  // 3.10.0-rc1 and 3.4.0. A recorded version that is complete on disk is shown. Otherwise the
  // newest complete core, 3.3.11, is shown and the smoke test is not ready.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusFixture f;
    f.installCLI("1.5.1");
    f.addCore("3.2.0");
    f.addCore("3.3.11");
    f.addCore("3.10.0-rc1", /*complete=*/false);
    f.addCore("3.4.0", /*complete=*/false);
    f.recordSmokeTest(c.recorded, c.smokeOK);
    const bj::value toolchain = f.get().at("toolchain");
    // `esp32_core.ready` is true in every row; only the smoke test and the overall readiness
    // follow the recorded test.
    EXPECT_EQ(toolchain.at("esp32_core"),
              (bj::object{{"ready", true}, {"version", c.wantVersion}}));
    EXPECT_EQ(toolchain.at("smoke_test"),
              (bj::object{{"ready", c.wantReady}, {"tested_at", "2025-03-01T07:00:00Z"}}));
    EXPECT_EQ(toolchain.at("ready"), c.wantReady);
    EXPECT_EQ(toolchain.at("arduino_cli"), bj::parse(R"({"ready":true,"version":"1.5.1"})"));
  }
}

// Every read uses `refresh=1`, so the change to library.properties is seen without waiting out the
// cache.
TEST(StatusToolchain, OfficialLibraryIsReadyOnlyWhileItsCopyIsIntact) {
  StatusFixture f;
  libraries::OfficialLibrary carried;
  ASSERT_TRUE(carried.Install(f.layout.LibrariesDir()).Status.ok());
  const auto library = [&] { return f.get("refresh=1").at("toolchain").at("bundled_library"); };
  EXPECT_EQ(library(), bj::parse(R"({"ready":true,"version":"1.4.0"})"));

  testing::WriteFile(f.layout.LibrariesDir() / "KavroLab" / "library.properties", "changed");
  // A changed copy is reported not ready, yet keeps the carried version 1.4.0.
  EXPECT_EQ(library(), bj::parse(R"({"ready":false,"version":"1.4.0"})"));
}

// Versions compare by numeric parts: 3.10.0 beats 3.9.0, which a plain string comparison would
// rank higher.
TEST(StatusToolchain, NewestCoreIsChosenByVersionOrder) {
  StatusFixture f;
  f.addCore("3.9.0");
  f.addCore("3.10.0");
  f.addCore("3.2.0");
  EXPECT_EQ(f.get().at("toolchain").at("esp32_core").at("version"), "3.10.0");
}

// Without the CLI executable, `arduino_cli` loses its version and readiness. The smoke test still
// reads as ready, but the overall toolchain does not.
TEST(StatusToolchain, CLIWithoutExecutableIsNotInstalled) {
  StatusFixture f;
  f.installCLI("1.5.1");
  f.addCore("3.3.11");
  f.recordSmokeTest("3.3.11");
  std::filesystem::remove(f.layout.CLIBinary());
  const bj::value toolchain = f.get().at("toolchain");
  EXPECT_EQ(toolchain.at("arduino_cli"), bj::parse(R"({"ready":false})"));
  EXPECT_EQ(toolchain.at("smoke_test").at("ready"), true);
  EXPECT_EQ(toolchain.at("ready"), false);
}

TEST(StatusToolchain, ActiveInstallOperation) {
  StatusFixture f;
  base::CancellationSource release;
  // Both operations block until `release` is cancelled, so both are running when the document is
  // read; only the one of kind "toolchain" sets the install fields.
  const auto op = f.registry.Start(
      "toolchain", "tc_", true,
      [token = release.Token()](const base::CancellationToken&, ops::Op&) -> ops::Outcome {
        token.Wait();
        return ops::Outcome();
      });
  // Another kind does not count.
  const auto other = f.registry.Start(
      "core", "core_", true,
      [token = release.Token()](const base::CancellationToken&, ops::Op&) -> ops::Outcome {
        token.Wait();
        return ops::Outcome();
      });
  const bj::value toolchain = f.get().at("toolchain");
  EXPECT_EQ(toolchain.at("install_operation_active"), true);
  EXPECT_EQ(toolchain.at("install_operation_id"), bj::value(op->ID()));
  EXPECT_THAT(Keys(toolchain), ::testing::Contains("install_operation_id"));

  // With an install running and the toolchain not ready, the tray shows the installing line
  // without a warning.
  const Status tray = f.status->TrayStatus();
  EXPECT_EQ(tray.Line, "Memasang komponen kompilasi…");
  EXPECT_FALSE(tray.Warning);

  // The end of an operation drops the cached document: with the clock
  // standing still, only that can make the next answer show it ended.
  release.Cancel();
  bj::value after;
  EXPECT_TRUE(testing::WaitUntil([&] {
    after = f.get().at("toolchain");
    return after.at("install_operation_active") == false;
  }));
  // `install_operation_id` appears only while an install is active.
  EXPECT_FALSE(after.as_object().contains("install_operation_id"));
}

TEST(TrayStatus, ReadyLineAndFreshTrust) {
  StatusFixture f;
  f.installCLI("1.5.1");
  f.addCore("3.3.11");
  f.recordSmokeTest("3.3.11");
  Status tray = f.status->TrayStatus();
  // The ready line carries the fixture's address and port.
  EXPECT_EQ(tray.Line, "Siap di 127.0.0.1:8991");
  EXPECT_FALSE(tray.Warning);
  EXPECT_FALSE(tray.Trusted);

  // The document stays cached, but trust is asked afresh.
  f.trusted = true;
  tray = f.status->TrayStatus();
  EXPECT_TRUE(tray.Trusted);
  EXPECT_EQ(f.get().at("certificate").at("trusted"), false);
}

struct TrayCase {
  std::string name;
  bool flashing;
  bool compiling;
  bool ready;
  bool installing;
  std::string wantLine;
  bool wantWarning;
};

// The first matching line wins: flashing, then compiling, then a ready toolchain, then an active
// install. The not-installed line, the only one with a warning, comes last. Ready and Trusted are
// true in every row, and the port passed in, 9000, appears in the ready line.
TEST(TrayStatus, FirstLineThatApplies) {
  const TrayCase cases[] = {
      {"uploading beats all", true, true, true, true, "Mengunggah firmware…", false},
      {"compiling", false, true, true, true, "Mengompilasi firmware…", false},
      {"ready", false, false, true, true, "Siap di 127.0.0.1:9000", false},
      {"installing", false, false, false, true, "Memasang komponen kompilasi…", false},
      {"nothing installed", false, false, false, false, "Siap · komponen kompilasi belum dipasang",
       true},
      {"compiling without toolchain", false, true, false, false, "Mengompilasi firmware…", false},
  };
  for (const auto& c : cases) {
    StatusResponse status;
    status.Builds = {.Compiling = c.compiling, .Flashing = c.flashing};
    status.Toolchain.Ready = c.ready;
    status.Toolchain.InstallOperationActive = c.installing;
    const Status tray = trayStatusOf(status, /*trusted=*/true, 9000);
    EXPECT_EQ(tray.Line, c.wantLine) << c.name;
    EXPECT_EQ(tray.Warning, c.wantWarning) << c.name;
    EXPECT_TRUE(tray.Ready) << c.name;
    EXPECT_TRUE(tray.Trusted) << c.name;
  }
}

// Each row is query, key and expected value. The first pair with the key wins. Values are
// percent-decoded and `+` becomes a space. Keys match case-sensitively. A missing key, a key
// without `=` or an empty query gives "". A value holding `;` gives "", and a pair with a broken
// escape is passed over for a later one.
TEST(QueryValue, FormDecodingAndFirstPair) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"refresh=1", "refresh", "1"},
      {"a=2&refresh=1", "refresh", "1"},
      {"refresh=%31", "refresh", "1"},
      {"refresh=1&refresh=0", "refresh", "1"},
      {"refresh=0&refresh=1", "refresh", "0"},
      {"refresh", "refresh", ""},
      {"refresh=", "refresh", ""},
      {"refresh=1;x=2", "refresh", ""},
      {"refresh=%3&refresh=1", "refresh", "1"},
      {"Refresh=1", "refresh", ""},
      {"fqbn=esp32%3Aesp32%3Aesp32&x=a+b", "fqbn", "esp32:esp32:esp32"},
      {"fqbn=esp32%3Aesp32%3Aesp32&x=a+b", "x", "a b"},
      {"&&refresh=1&", "refresh", "1"},
      {"", "refresh", ""},
  };
  for (const auto& [query, key, want] : cases) {
    EXPECT_EQ(http::QueryValue(query, key), want) << query << " " << key;
  }
}

}  // namespace
}  // namespace kavrolab::status
