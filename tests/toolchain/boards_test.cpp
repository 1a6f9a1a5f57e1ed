// Platforms and boards: the readers of the CLI's answers, and the Manager
// queries against the stand-in CLI.
#include "toolchain/boards.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "toolchain/cores_fixture.hpp"

namespace kavrolab::toolchain {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ParseCoreList, VersionsReleaseInUseAndUpdateFlag) {
  const auto platforms = ParseCoreList(R"({"platforms": [
    {"id": "v:a", "maintainer": "M", "website": "W", "installed_version": "2.0.0",
     "latest_version": "2.0.1", "deprecated": true,
     "releases": {"1.0.9": {"name": "old"}, "2.0.0": {"name": "in use",
                  "boards": [{"name": "B", "fqbn": "v:a:b"}]},
                  "1.0.10": {}, "2.0.1": {"name": "newest"}}},
    {"id": "v:b", "installed_version": "1.0.0",
     "releases": {"1.0.0": {"name": "only"}}},
    {"id": "v:c", "latest_version": "3.0.0",
     "releases": {"3.0.0": {"name": "latest", "boards": [{"name": "C"}]}}}]})");
  ASSERT_TRUE(platforms.ok()) << platforms.error().Text();
  ASSERT_EQ(platforms->size(), 3U);
  const Platform& installed = (*platforms)[0];
  EXPECT_THAT(installed.Versions, ElementsAre("2.0.1", "2.0.0", "1.0.10", "1.0.9"));
  EXPECT_EQ(installed.Name, "in use");
  ASSERT_EQ(installed.Boards.size(), 1U);
  EXPECT_EQ(installed.Boards[0].FQBN, "v:a:b");
  EXPECT_TRUE(installed.Installed);
  EXPECT_TRUE(installed.UpdateAvailable);
  EXPECT_TRUE(installed.Deprecated);
  EXPECT_EQ(installed.Maintainer, "M");
  EXPECT_EQ(installed.Website, "W");

  EXPECT_FALSE((*platforms)[1].UpdateAvailable);  // no latest version known
  EXPECT_TRUE((*platforms)[1].Installed);

  const Platform& notInstalled = (*platforms)[2];
  EXPECT_FALSE(notInstalled.Installed);
  EXPECT_FALSE(notInstalled.UpdateAvailable);
  EXPECT_EQ(notInstalled.Name, "latest");
  ASSERT_EQ(notInstalled.Boards.size(), 1U);
  EXPECT_EQ(notInstalled.Boards[0].Name, "C");
}

TEST(ParseBoardListAll, BothShapesGiveTheSameRecords) {
  const auto nested = ParseBoardListAll(R"({"boards": [
    {"name": "Uno", "fqbn": "arduino:avr:uno", "platform": {"metadata": {"id": "arduino:avr"},
     "release": {"name": "AVR", "version": "1.8.6", "installed": true}}}]})");
  const auto flat = ParseBoardListAll(R"({"boards": [
    {"name": "Uno", "fqbn": "arduino:avr:uno", "platform": {"id": "arduino:avr",
     "installed": "1.8.6", "latest": "1.8.6"}}]})");
  ASSERT_TRUE(nested.ok());
  ASSERT_TRUE(flat.ok());
  for (const auto* boards : {&*nested, &*flat}) {
    ASSERT_EQ(boards->size(), 1U);
    EXPECT_EQ((*boards)[0].Name, "Uno");
    EXPECT_EQ((*boards)[0].FQBN, "arduino:avr:uno");
    EXPECT_EQ((*boards)[0].PlatformID, "arduino:avr");
    EXPECT_EQ((*boards)[0].PlatformVersion, "1.8.6");
  }
  // Without a platform the identifier comes from the FQBN.
  const auto bare = ParseBoardListAll(R"({"boards": [{"name": "X", "fqbn": "v:a:x"},
                                                     {"name": "Y", "fqbn": "y"}]})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ((*bare)[0].PlatformID, "v:a");
  EXPECT_EQ((*bare)[1].PlatformID, "");
  EXPECT_THAT(*ParseBoardListAll("{}"), IsEmpty());  // what the CLI prints for no boards
}

TEST(ParseBoardDetails, PlatformFromTheRequestAndOptions) {
  const auto details = ParseBoardDetails(R"({"fqbn": "", "name": "Board", "version": "1.2",
    "config_options": [{"option": "Speed", "option_label": "Upload Speed", "values": [
      {"value": "921600", "value_label": "921600", "selected": true},
      {"value": "115200", "value_label": "115200"}]}]})",
                                         "v:a:b:opt=1");
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->FQBN, "v:a:b:opt=1");
  EXPECT_EQ(details->Platform, "v:a");
  EXPECT_EQ(details->Version, "1.2");
  ASSERT_EQ(details->Options.size(), 1U);
  EXPECT_EQ(details->Options[0].Key, "Speed");
  EXPECT_EQ(details->Options[0].Label, "Upload Speed");
  ASSERT_EQ(details->Options[0].Values.size(), 2U);
  EXPECT_TRUE(details->Options[0].Values[0].Selected);
  EXPECT_FALSE(details->Options[0].Values[1].Selected);
  EXPECT_EQ(ParseBoardDetails("{}", "single")->Platform, "");
}

TEST(Readers, NotAnObjectIsAnErrorOddMembersReadEmpty) {
  for (const char* text : {"", "[]", "nul", "{\"a\":"}) {
    EXPECT_FALSE(ParseCoreList(text).ok()) << text;
    EXPECT_FALSE(ParseBoardList(text).ok()) << text;
    EXPECT_FALSE(ParseBoardListAll(text).ok()) << text;
    EXPECT_FALSE(ParseBoardDetails(text, "v:a:b").ok()) << text;
  }
  const auto ports = ParseBoardList(R"({"detected_ports": null, "warnings": ["x"]})");
  ASSERT_TRUE(ports.ok());
  EXPECT_THAT(*ports, IsEmpty());
  const auto odd =
      ParseCoreList(R"({"platforms": [{"id": 5, "releases": [1], "deprecated": "y"}, 7]})");
  ASSERT_TRUE(odd.ok());
  ASSERT_EQ(odd->size(), 1U);
  EXPECT_EQ((*odd)[0].ID, "");
}

class BoardsTest : public ::testing::Test, public cli_double::CoresFixture {};

TEST_F(BoardsTest, QueriesOfAnInstalledPlatform) {
  SeedIndex("package_esp32_index.json",
            cli_double::IndexJSON("esp32", "esp32", {{"3.0.7", 2}, {"3.1.0", 2}}));
  SeedInstalled("esp32", "esp32", "3.0.7",
                "menu.UploadSpeed=Upload Speed\nesp32.name=ESP32 Dev Module\n"
                "esp32.menu.UploadSpeed.921600=921600\nesp32.menu.UploadSpeed.115200=115200\n");
  auto manager = MakeManager();

  const auto details = manager->Details({}, "esp32:esp32:esp32:UploadSpeed=115200");
  ASSERT_TRUE(details.ok()) << details.error().Text();
  EXPECT_EQ(details->Name, "ESP32 Dev Module");
  EXPECT_EQ(details->Version, "3.0.7");
  EXPECT_EQ(details->Platform, "esp32:esp32");
  ASSERT_EQ(details->Options.size(), 1U);
  ASSERT_EQ(details->Options[0].Values.size(), 2U);
  EXPECT_FALSE(details->Options[0].Values[0].Selected);
  EXPECT_TRUE(details->Options[0].Values[1].Selected);

  const auto platforms = manager->InstalledPlatforms({});
  ASSERT_TRUE(platforms.ok()) << platforms.error().Text();
  ASSERT_EQ(platforms->size(), 1U);
  EXPECT_EQ((*platforms)[0].ID, "esp32:esp32");
  EXPECT_THAT((*platforms)[0].Versions, ElementsAre("3.1.0", "3.0.7"));
  EXPECT_TRUE((*platforms)[0].UpdateAvailable);
  EXPECT_EQ((*platforms)[0].Maintainer, "Kavro Vendor");
  ASSERT_EQ((*platforms)[0].Boards.size(), 1U);
  EXPECT_EQ((*platforms)[0].Boards[0].FQBN, "esp32:esp32:esp32");

  EXPECT_EQ(manager->PlatformInstalled({}, "esp32:esp32"), "3.0.7");
  EXPECT_EQ(manager->PlatformInstalled({}, "esp32:esp"), "");  // exact match only
  EXPECT_THAT(manager->InstalledVersionsOnDisk("esp32:esp32"), ElementsAre("3.0.7"));
  EXPECT_EQ(manager->PlatformDir("esp32:esp32"),
            folder_.layout().Data / "packages/esp32/hardware/esp32");

  for (const char* shape : {R"({"listall_shape": "flat"})", "{}"}) {
    Scenario(shape);
    const auto boards = manager->ListAll({});
    ASSERT_TRUE(boards.ok()) << boards.error().Text();
    ASSERT_EQ(boards->size(), 1U) << shape;
    EXPECT_EQ((*boards)[0].FQBN, "esp32:esp32:esp32");
    EXPECT_EQ((*boards)[0].PlatformID, "esp32:esp32");
    EXPECT_EQ((*boards)[0].PlatformVersion, "3.0.7");
  }
}

TEST_F(BoardsTest, DetailsOfAMissingCoreIsFQBNUnavailable) {
  SeedInstalled("esp32", "esp32", "3.0.7", "esp32.name=ESP32 Dev Module\n");
  auto manager = MakeManager();
  // The core is not installed; the core is but the board is not.
  for (const char* fqbn : {"esp8266:esp8266:nodemcu", "esp32:esp32:nosuch"}) {
    const auto details = manager->Details({}, fqbn);
    ASSERT_FALSE(details.ok());
    EXPECT_EQ(details.error().code(), "FQBN_UNAVAILABLE") << fqbn;
    EXPECT_EQ(details.error().message(), std::string("Board ") + fqbn +
                                             " belum tersedia. Pasang core-nya lewat Board "
                                             "Manager.");
    EXPECT_FALSE(details.error().detail().empty());
  }
  // A long failure keeps only its last 3 lines as the detail.
  Scenario(R"({"rules": [{"command": "board details", "exit": 1, "steps": [
    {"write": "line\n", "to": "stderr", "repeat": 10},
    {"write": "Error: board not found\n", "to": "stderr"}]}]})");
  const auto details = manager->Details({}, "v:a:b");
  ASSERT_FALSE(details.ok());
  EXPECT_EQ(details.error().detail(), "line\nline\nError: board not found");
  // Other failures come back as the runner's.
  Scenario(R"({"rules": [{"command": "board details", "exit": 2, "steps": [
    {"write": "boom\n", "to": "stderr"}]}]})");
  const auto other = manager->Details({}, "v:a:b");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().code(), "");
  EXPECT_THAT(other.error().Text(), HasSubstr("boom"));
}

TEST_F(BoardsTest, BoardListReadsPortsAndMatchingBoards) {
  Scenario(R"json({"ports": [
    {"matching_boards": [{"name": "Arduino Uno", "fqbn": "arduino:avr:uno"}],
     "port": {"address": "/dev/ttyACM1", "label": "/dev/ttyACM1", "protocol": "serial",
              "protocol_label": "Serial Port (USB)", "hardware_id": "9543",
              "properties": {"pid": "0x0043", "vid": "0x2341", "serialNumber": "9543"}}},
    {"port": {"address": "/dev/ttyS0", "protocol": "serial"}}]})json");
  auto manager = MakeManager();
  const auto ports = manager->BoardList({});
  ASSERT_TRUE(ports.ok()) << ports.error().Text();
  ASSERT_EQ(ports->size(), 2U);
  const DetectedPort& acm = (*ports)[0];
  EXPECT_EQ(acm.Address, "/dev/ttyACM1");
  EXPECT_EQ(acm.ProtocolLabel, "Serial Port (USB)");
  EXPECT_EQ(acm.HardwareID, "9543");
  EXPECT_EQ(acm.Properties.at("vid"), "0x2341");
  EXPECT_EQ(acm.Properties.at("serialNumber"), "9543");
  ASSERT_EQ(acm.MatchingBoards.size(), 1U);
  EXPECT_EQ(acm.MatchingBoards[0].FQBN, "arduino:avr:uno");
  EXPECT_THAT((*ports)[1].MatchingBoards, IsEmpty());
  EXPECT_THAT(Runs().back(),
              ElementsAre("board", "list", "--discovery-timeout", "1500ms", "--format", "json"));
}

TEST_F(BoardsTest, WithoutTheCLIQueriesFailAndLooksAnswerEmpty) {
  std::filesystem::remove(folder_.layout().CLIBinary());
  auto manager = MakeManager();
  EXPECT_EQ(manager->InstalledPlatforms({}).error().code(), "TOOLCHAIN_MISSING");
  EXPECT_EQ(manager->BoardList({}).error().code(), "TOOLCHAIN_MISSING");
  EXPECT_EQ(manager->ListAll({}).error().code(), "TOOLCHAIN_MISSING");
  EXPECT_EQ(manager->Details({}, "v:a:b").error().code(), "TOOLCHAIN_MISSING");
  EXPECT_EQ(manager->PlatformInstalled({}, "v:a"), "");
}

}  // namespace
}  // namespace kavrolab::toolchain
