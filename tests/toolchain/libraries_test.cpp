// Libraries through the CLI: the list reader, listing, the index refresh
// and installs with their coded failures, against the stand-in CLI.
#include "toolchain/libraries.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "toolchain/cores_fixture.hpp"

namespace kavrolab::toolchain {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A leading "LIBRARY_LOCATION_" is cut from the location, and any other value, such as "user",
// passes through unchanged. Entries keep the CLI's order. An entry with no "library" object still
// yields an element, so four entries give four results.
TEST(ParseLibraryList, LocationPrefixRemovedInTheCLIsOrder) {
  const auto libraries = ParseLibraryList(R"({"installed_libraries": [
    {"library": {"name": "B", "version": "1.0", "location": "LIBRARY_LOCATION_USER",
                 "install_dir": "/x/B"}},
    {"library": {"name": "A", "version": "2.0", "location": "user"}},
    {"library": {"name": "C", "location": "LIBRARY_LOCATION_"}},
    {"release": {}}]})");
  ASSERT_TRUE(libraries.ok());
  ASSERT_EQ(libraries->size(), 4U);
  EXPECT_EQ((*libraries)[0].Name, "B");
  EXPECT_EQ((*libraries)[0].Location, "USER");
  EXPECT_EQ((*libraries)[0].InstallDir, "/x/B");
  EXPECT_EQ((*libraries)[1].Location, "user");
  EXPECT_EQ((*libraries)[2].Location, "");
  // `LibraryJSON` writes an empty version as "" but leaves out an empty location, and it never
  // writes the install folder: B's "/x/B" does not appear in its JSON.
  EXPECT_EQ(LibraryJSON((*libraries)[2]), boost::json::parse(R"({"name":"C","version":""})"));
  EXPECT_EQ(LibraryJSON((*libraries)[0]),
            boost::json::parse(R"({"name":"B","version":"1.0","location":"USER"})"));
  // An object without "installed_libraries" gives an empty list, while a top-level array or text
  // that is not JSON is an error.
  EXPECT_THAT(*ParseLibraryList("{}"), IsEmpty());
  EXPECT_FALSE(ParseLibraryList("[]").ok());
  EXPECT_FALSE(ParseLibraryList("not json").ok());
}

// `CoresFixture` supplies `MakeManager`, `Scenario`, `Runs` and `folder_`. `collected_` gathers
// every line that an install passes to its callback.
class LibrariesTest : public ::testing::Test, public cli_double::CoresFixture {
 protected:
  // Installs with an empty cancellation token and sends each output line into `collected_`.
  base::Status install(Manager& manager, std::string_view name, std::string_view version) {
    return manager.InstallLibrary({}, name, version, collected_.LineFn());
  }
  cli_double::Collected collected_;
};

TEST_F(LibrariesTest, InstallThenListWithAndWithoutFQBN) {
  auto manager = MakeManager();
  // A name with blanks reaches the CLI as one argument after "--".
  ASSERT_TRUE(install(*manager, "DHT sensor library", "1.4.6").ok());
  // The name and version are joined with "@" into a single argument after "--", so blanks never
  // split it and the CLI never reads it as an option.
  EXPECT_THAT(Runs().back(), ElementsAre("lib", "install", "--", "DHT sensor library@1.4.6"));
  EXPECT_TRUE(collected_.HasLine("Installed DHT sensor library@1.4.6"));
  EXPECT_TRUE(collected_.HasLine("Installed Adafruit Unified Sensor@"));  // its dependency

  // An empty FQBN adds no "--fqbn". The dependency is listed first, so the requested library is at
  // index 1.
  const auto all = manager->InstalledLibraries({}, "");
  ASSERT_TRUE(all.ok()) << all.error().Text();
  EXPECT_THAT(Runs().back(), ElementsAre("lib", "list", "--all", "--format", "json"));
  ASSERT_EQ(all->size(), 2U);
  EXPECT_EQ((*all)[1].Name, "DHT sensor library");
  EXPECT_EQ((*all)[1].Version, "1.4.6");
  EXPECT_EQ((*all)[1].Location, "user");
  // The CLI's folder name turns blanks into underscores: "DHT sensor library" becomes
  // "DHT_sensor_library" under User/libraries.
  EXPECT_EQ((*all)[1].InstallDir,
            (folder_.layout().User / "libraries" / "DHT_sensor_library").string());

  // This scenario reports locations in enum form, and the parser strips them back to "USER".
  Scenario(R"({"lib_location": "enum"})");
  const auto forBoard = manager->InstalledLibraries({}, "esp32:esp32:esp32");
  ASSERT_TRUE(forBoard.ok());
  EXPECT_THAT(Runs().back(), ElementsAre("lib", "list", "--all", "--format", "json", "--fqbn",
                                         "esp32:esp32:esp32"));
  EXPECT_EQ((*forBoard)[0].Location, "USER");
}

// A leading dash in either the name or the version is refused with LIBRARY_INVALID and an empty
// detail. `Runs()` stays empty, which shows the check happens before any process starts.
TEST_F(LibrariesTest, LeadingDashIsRefusedBeforeAnythingRuns) {
  auto manager = MakeManager();
  for (const auto& [name, version] : std::vector<std::pair<std::string, std::string>>{
           {"-x", ""}, {"--config-file=/tmp/x", ""}, {"Servo", "-1"}, {"Servo", "--help"}}) {
    const auto status = install(*manager, name, version);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), "LIBRARY_INVALID") << name << " " << version;
    EXPECT_EQ(status.error().message(), "Nama library tidak valid.");
    EXPECT_EQ(status.error().detail(), "");
  }
  EXPECT_THAT(Runs(), IsEmpty());
}

// The shell syntax in the name and version reaches the CLI as one argv entry. The marker file is
// never created, so nothing expanded or ran it. The CLI knows no such library, hence not-found.
TEST_F(LibrariesTest, NamesReachTheCLIVerbatimWithoutAShell) {
  auto manager = MakeManager();
  const std::string marker = folder_.path("touched").string();
  const std::string name = "x; touch " + marker + " $(touch " + marker + ")";
  const auto status = install(*manager, name, "1.0 `touch " + marker + "`");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), "LIBRARY_NOT_FOUND");
  EXPECT_THAT(Runs().back(),
              ElementsAre("lib", "install", "--", name + "@1.0 `touch " + marker + "`"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LibrariesTest, FailuresAreClassified) {
  auto manager = MakeManager();
  // The stand-in's own not-found answer.
  const auto missing = install(*manager, "NoSuchLib", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code(), "LIBRARY_NOT_FOUND");
  // With an empty version the message names just "NoSuchLib", while the detail carries the CLI's
  // own text with "@latest".
  EXPECT_EQ(missing.error().message(), "Library NoSuchLib tidak ditemukan di Library Manager.");
  EXPECT_EQ(missing.error().detail(),
            "Error installing NoSuchLib: Library 'NoSuchLib@latest' not found");

  const std::string home = folder_.layout().Root.string();
  struct Case {
    std::string output;
    std::string code;
    std::string message;
    std::string detail;
  };
  // An upper-case "LIBRARY NOT FOUND" still counts as not-found. Other failures become
  // LIBRARY_INSTALL_FAILED, with the home folder shown as "~". Each detail drops the first output
  // line: "a" of five and "1" of seven.
  const Case cases[] = {
      {"a\nb\nc\nd\nLIBRARY NOT FOUND\n", "LIBRARY_NOT_FOUND",
       "Library Servo@9.9 tidak ditemukan di Library Manager.", "b\nc\nd\nLIBRARY NOT FOUND"},
      {"1\n2\n3\n4\n5\n6\nwrite " + home + "/x: denied\n", "LIBRARY_INSTALL_FAILED",
       "Library Servo@9.9 gagal dipasang.", "2\n3\n4\n5\n6\nwrite ~/x: denied"},
  };
  for (const auto& c : cases) {
    // Each case makes "lib install" write its text to stderr and exit with 1.
    Scenario(R"({"rules": [{"command": "lib install", "exit": 1, "steps": [{"write": )" +
             cli_double::Quoted(c.output) + R"(, "to": "stderr"}]}]})");
    const auto status = install(*manager, "Servo", "9.9");
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().code(), c.code);
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_EQ(status.error().detail(), c.detail);
  }
}

TEST_F(LibrariesTest, OutputLinesAreCleanedAndMasked) {
  const std::string home = folder_.layout().Root.string();
  // The output holds colour codes and a cursor-up sequence around a path under the home folder.
  // The callback must receive the text without the escapes and with "~" in place of the home path.
  Scenario(R"({"rules": [{"command": "lib install", "steps": [{"write": )" +
           cli_double::Quoted("\x1b[32mInstalled\x1b[0m " + home + "/lib\x1b[1A\n") + "}]}]}");
  auto manager = MakeManager();
  ASSERT_TRUE(install(*manager, "Servo", "").ok());
  EXPECT_THAT(collected_.lines, ElementsAre("Installed ~/lib"));
}

TEST_F(LibrariesTest, IndexUpdateAndItsFailure) {
  auto manager = MakeManager();
  ASSERT_TRUE(manager->UpdateLibraryIndex({}, collected_.LineFn()).ok());
  EXPECT_TRUE(collected_.HasLine("library_index"));
  EXPECT_TRUE(std::filesystem::exists(folder_.layout().Data / "library_index.json"));
  // A null callback is accepted, and the update still succeeds.
  ASSERT_TRUE(manager->UpdateLibraryIndex({}, nullptr).ok());  // the callback may be absent

  // Eight stdout lines followed by one stderr line, nine in all. The detail keeps only the last
  // six, in merged order: five "l" lines and the error.
  Scenario(R"({"rules": [{"command": "lib update-index", "exit": 1, "steps": [
    {"write": "l\n", "repeat": 8}, {"write": "Error: cannot reach server\n", "to": "stderr"}]}]})");
  const auto status = manager->UpdateLibraryIndex({}, nullptr);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), "LIBRARY_INDEX_UPDATE_FAILED");
  EXPECT_EQ(status.error().message(),
            "Indeks Library Manager tidak dapat diunduh. Periksa koneksi internet.");
  EXPECT_EQ(status.error().detail(), "l\nl\nl\nl\nl\nError: cannot reach server");
}

// An install takes the exclusive side of the install lock, so it must wait while a `ReadLock` hold
// exists. `release` is the callable that ends that hold.
TEST_F(LibrariesTest, InstallWaitsForSharedHolders) {
  auto manager = MakeManager();
  auto release = manager->ReadLock();
  auto installing = std::async(std::launch::async, [&] { return install(*manager, "Servo", ""); });
  // Nothing can signal that the install is waiting; a short look shows it
  // has not run.
  EXPECT_EQ(installing.wait_for(300ms), std::future_status::timeout);
  // No CLI process has started while the shared hold lasts.
  EXPECT_THAT(Runs(), IsEmpty());
  release();
  // Once the shared hold is released, the waiting install goes ahead and succeeds.
  EXPECT_TRUE(installing.get().ok());
  EXPECT_THAT(Runs(), Not(IsEmpty()));
}

// The scenario writes one line and then hangs, so only cancellation can end the install.
TEST_F(LibrariesTest, CancelledInstallReturnsTheTokensError) {
  Scenario(R"({"rules": [{"command": "lib install", "steps": [{"write": "started\n"},
    {"hang": true}]}]})");
  auto manager = MakeManager();
  base::CancellationSource source;
  std::promise<void> started;
  auto installing = std::async(std::launch::async, [&] {
    bool once = false;
    return manager->InstallLibrary(source.Token(), "Servo", "", [&](std::string_view) {
      // `std::exchange` lets only the first line set the promise; a second `set_value` would
      // throw.
      if (!std::exchange(once, true)) {
        started.set_value();
      }
    });
  });
  started.get_future().wait();
  // Cancelling after the first line guarantees the CLI is already running and blocked in its hang.
  source.Cancel();
  const auto status = installing.get();
  ASSERT_FALSE(status.ok());
  // The status carries the token's own error text, not an install failure code.
  EXPECT_EQ(status.error().Text(), "cancelled");
}

}  // namespace
}  // namespace kavrolab::toolchain
