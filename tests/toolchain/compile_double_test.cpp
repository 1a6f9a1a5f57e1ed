// The stand-in CLI's "compile": include resolution through the sketch, the
// core and the user's libraries, the compiler's error lines, board and
// option checks, size lines and firmware files, the JSON form, and the
// scenario faults the agent classifies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>

#include "libraries/official_library.hpp"
#include "platform/subprocess.hpp"
#include "setup/toolchain_install.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"

namespace kavrolab::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kavrolab::testing::ReadFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kEsp32Boards =
    "menu.UploadSpeed=Upload Speed\n"
    "esp32.name=ESP32 Dev Module\n"
    "esp32.menu.UploadSpeed.921600=921600\n"
    "esp32.menu.UploadSpeed.115200=115200\n";

// Writes a file, creating its folders.
void Put(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  kavrolab::testing::WriteFile(path, content);
}

class CompileDoubleTest : public ::testing::Test {
 protected:
  CompileDoubleTest() {
    folder_.Install();
    folder_.Scenario("{}");
    const auto& layout = folder_.layout();
    Put(layout.CLIConfig(), "directories:\n  data: " + layout.Data.string() +
                                "\n  downloads: " + layout.Downloads.string() +
                                "\n  user: " + layout.User.string() + "\n");
    InstallCore("esp32", "esp32", "3.0.7", std::string(kEsp32Boards));
  }

  void InstallCore(const std::string& vendor, const std::string& arch, const std::string& version,
                   const std::string& boards) const {
    const fs::path dir = folder_.layout().Data / "packages" / vendor / "hardware" / arch / version;
    Put(dir / "platform.txt", "name=" + arch + "\nversion=" + version + "\n");
    Put(dir / "boards.txt", boards);
  }

  // A library in the user's libraries folder; `files` relative to its folder.
  fs::path AddLibrary(const std::string& folder, const std::string& version,
                      const std::vector<std::pair<std::string, std::string>>& files) const {
    const fs::path dir = folder_.layout().LibrariesDir() / folder;
    Put(dir / "library.properties", "name=" + folder + "\nversion=" + version + "\n");
    for (const auto& [path, content] : files) {
      Put(dir / path, content);
    }
    return dir;
  }

  // A sketch folder "<name>/<name>.ino" holding `main`.
  fs::path Sketch(const std::string& name, std::string_view main) const {
    const fs::path dir = folder_.path("sketches") / name;
    Put(dir / (name + ".ino"), std::string(main));
    return dir;
  }

  [[nodiscard]] fs::path out() const { return folder_.path("out"); }

  platform::Completed Compile(const fs::path& sketch, const std::string& fqbn,
                              std::vector<std::string> extra = {}) const {
    platform::SpawnOptions options;
    options.argv = {folder_.layout().CLIBinary().string(),
                    "--config-file",
                    folder_.layout().CLIConfig().string(),
                    "compile",
                    "--fqbn",
                    fqbn,
                    "--build-path",
                    out().string(),
                    "--warnings",
                    "default",
                    "--jobs",
                    "0"};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    options.argv.push_back(sketch.string());
    std::error_code ec;
    platform::Completed done = platform::RunToCompletion(options, 20s, ec);
    EXPECT_FALSE(ec) << ec.message();
    return done;
  }

  cli_double::CLIDoubleFolder folder_;
};

struct SizeLine {
  long long bytes;
  long long percent;
  long long max;
};

// The program (0) or memory (1) line, read with the agent's own patterns.
std::optional<SizeLine> sizeLine(const std::string& text, int which) {
  static const std::regex kProgram(
      R"(Sketch uses (\d+) bytes(?: \((\d+)%\))? of program storage space\. Maximum is (\d+) bytes)");
  static const std::regex kMemory(
      R"(Global variables use (\d+) bytes(?: \((\d+)%\))? of dynamic memory(?:, leaving -?\d+ bytes for local variables)?\. Maximum is (\d+) bytes)");
  std::smatch m;
  if (!std::regex_search(text, m, which == 0 ? kProgram : kMemory)) {
    return std::nullopt;
  }
  return SizeLine{std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
}

TEST_F(CompileDoubleTest, FindsUserLibrariesTransitivelyAndWritesFirmware) {
  const fs::path lib = AddLibrary(
      "Sensor", "2.1.0",
      {{"src/Sensor.h", "#pragma once\n#include <Arduino.h>\n#include \"detail/bus.h\"\n"},
       {"src/detail/bus.h", "#include <Wire.h>\n#include <Helper.h>\n"},
       {"src/Sensor.cpp", "#include \"Sensor.h\"\n#include <stdio.h>\n"}});
  // An old-style library (no "src"), reached only through the first one.
  const fs::path helper = folder_.layout().LibrariesDir() / "Helper";
  Put(helper / "Helper.h", "int helper();\n");
  Put(helper / "Helper.cpp", "#include \"Helper.h\"\nint helper() { return 1; }\n");
  const fs::path sketch =
      Sketch("Meter", "#include <WiFi.h>\n#include <Sensor.h>\n#include \"config.h\"\n");
  Put(sketch / "config.h", "#define PERIOD 10\n");
  Put(sketch / "extra.cpp", "#include \"config.h\"\n");

  const auto done = Compile(sketch, "esp32:esp32:esp32");
  ASSERT_EQ(done.status.code, 0) << done.out << done.err;
  const auto program = sizeLine(done.out, 0);
  const auto memory = sizeLine(done.out, 1);
  ASSERT_TRUE(program && memory) << done.out;
  EXPECT_EQ(program->max, 1310720);
  EXPECT_EQ(memory->max, 327680);
  EXPECT_EQ(program->percent, program->bytes * 100 / program->max);
  EXPECT_EQ(memory->percent, memory->bytes * 100 / memory->max);
  EXPECT_THAT(done.out,
              HasSubstr("Used library Version Path\nSensor       2.1.0   " + lib.string() +
                        "\nHelper       " + std::string(7, ' ') + " " + helper.string() + "\n"));
  EXPECT_THAT(done.out,
              HasSubstr("Used platform Version Path\nesp32:esp32   3.0.7   " +
                        (folder_.layout().Data / "packages/esp32/hardware/esp32/3.0.7").string()));
  const std::string bin = ReadFile(out() / "Meter.ino.bin");
  EXPECT_EQ(static_cast<long long>(bin.size()), program->bytes);
  EXPECT_EQ(static_cast<unsigned char>(bin.at(0)), 0xE9);
  EXPECT_TRUE(ReadFile(out() / "Meter.ino.elf")
                  .starts_with("\x7f"
                               "ELF"));
  EXPECT_FALSE(fs::exists(out() / "Meter.ino.hex"));

  // The same sources give the same sizes and the same image.
  const auto again = Compile(sketch, "esp32:esp32:esp32");
  EXPECT_EQ(sizeLine(again.out, 0)->bytes, program->bytes);
  EXPECT_EQ(ReadFile(out() / "Meter.ino.bin"), bin);
}

TEST_F(CompileDoubleTest, MissingHeaderFailsWithTheCompilersLine) {
  AddLibrary("Broken", "1.0.0", {{"src/Broken.h", "// needs a friend\n#include <Absent.h>\n"}});
  struct Case {
    std::string name;
    std::string main;
    std::vector<std::string> lines;  // expected, in order, with {ino} and {lib}
  };
  const std::vector<Case> cases = {
      {"Plain",
       "// first\n#include <Missing.h>\n",
       {"{ino}:2:10: fatal error: Missing.h: No such file or directory",
        "    2 | #include <Missing.h>", "      |          ^~~~~~~~~~~", "compilation terminated.",
        "Error during build: exit status 1"}},
      {"Quoted",
       "  #include \"nothere.h\"\n",
       {"{ino}:1:12: fatal error: nothere.h: No such file or directory"}},
      {"InLibrary",
       "#include <Arduino.h>\n\n#include <Broken.h>\n",
       {"In file included from {ino}:3:",
        "{lib}:2:10: fatal error: Absent.h: No such file or directory", "compilation terminated.",
        "Error during build: exit status 1"}},
  };
  const fs::path libHeader = folder_.layout().LibrariesDir() / "Broken/src/Broken.h";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sketch = Sketch(c.name, c.main);
    fs::remove_all(out());
    const auto done = Compile(sketch, "esp32:esp32:esp32");
    EXPECT_EQ(done.status.code, 1);
    std::size_t at = 0;
    for (std::string line : c.lines) {
      line =
          std::regex_replace(line, std::regex("\\{ino\\}"), (sketch / (c.name + ".ino")).string());
      line = std::regex_replace(line, std::regex("\\{lib\\}"), libHeader.string());
      const auto found = done.err.find(line + "\n", at);
      ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << done.err;
      at = found + line.size();
    }
    EXPECT_THAT(done.out, Not(HasSubstr("Sketch uses")));
    EXPECT_FALSE(fs::exists(out() / (c.name + ".ino.bin")));
  }
}

TEST_F(CompileDoubleTest, ActiveErrorDirectivesFailTheBuild) {
  const fs::path sketch = Sketch("Guarded",
                                 "// #error not this one\n"
                                 "/* #error nor this\n"
                                 "   #error one */\n"
                                 "#if defined(ARDUINO_ARCH_AVR) || !defined(ESP32)\n"
                                 "#error only on other boards\n"
                                 "#elif ARDUINO >= 10600\n"
                                 "#error Pilih board ESP32 yang lain\n"
                                 "#endif\n"
                                 "const char* s = \"#error in a string\";\n");
  const auto done = Compile(sketch, "esp32:esp32:esp32");
  EXPECT_EQ(done.status.code, 1);
  const std::string ino = (sketch / "Guarded.ino").string();
  EXPECT_THAT(done.err, HasSubstr(ino + ":7:2: error: #error Pilih board ESP32 yang lain\n"
                                        "    7 | #error Pilih board ESP32 yang lain\n"
                                        "      |  ^~~~~\n"));
  EXPECT_EQ(std::count(done.err.begin(), done.err.end(), '^'), 1) << done.err;
  EXPECT_THAT(done.err, HasSubstr("Error during build: exit status 1"));
  EXPECT_THAT(done.err, Not(HasSubstr("compilation terminated.")));
}

TEST_F(CompileDoubleTest, AvrBoardsGetTheirSizesAndAHexImage) {
  InstallCore("arduino", "avr", "1.8.6", "uno.name=Arduino Uno\n");
  const fs::path sketch = Sketch("Blink", "#include <avr/io.h>\nvoid setup() {}\nvoid loop() {}\n");
  const auto done = Compile(sketch, "arduino:avr:uno", {"--output-dir", folder_.path("export")});
  ASSERT_EQ(done.status.code, 0) << done.err;
  EXPECT_EQ(ReadFile(folder_.path("export") / "Blink.ino.hex"), ReadFile(out() / "Blink.ino.hex"));
  EXPECT_EQ(sizeLine(done.out, 0)->max, 32256);
  EXPECT_EQ(sizeLine(done.out, 1)->max, 2048);
  const std::string hex = ReadFile(out() / "Blink.ino.hex");
  EXPECT_TRUE(hex.starts_with(":10000000"));
  EXPECT_TRUE(hex.ends_with(":00000001FF\n"));
  EXPECT_FALSE(ReadFile(out() / "Blink.ino.bin").empty());
  EXPECT_FALSE(ReadFile(out() / "Blink.ino.elf").empty());
  // ESP32-only headers are not part of this core.
  const auto wifi = Compile(Sketch("Net", "#include <WiFi.h>\n"), "arduino:avr:uno");
  EXPECT_THAT(wifi.err, HasSubstr("Net.ino:1:10: fatal error: WiFi.h: No such file or directory\n"
                                  " #include <WiFi.h>\n"
                                  "          ^~~~~~~~\n"));
}

TEST_F(CompileDoubleTest, BoardAndOptionErrorsReadLikeTheRealTool) {
  const fs::path sketch = Sketch("Opts", "void setup() {}\n");
  struct Case {
    std::string fqbn;
    std::vector<std::string> extra;
    std::string error;  // empty: the compile succeeds
  };
  const std::vector<Case> cases = {
      {"esp32:esp32:esp32:UploadSpeed=115200", {}, ""},
      {"esp32:esp32:esp32", {"--board-options", "UploadSpeed=921600"}, ""},
      {"foo", {}, "Error during build: Invalid FQBN: not an FQBN: foo"},
      {"esp32:esp32:nessuno",
       {},
       "Error during build: Invalid FQBN: board esp32:esp32:nessuno not found"},
      {"esp8266:esp8266:nodemcuv2",
       {},
       "Error during build: Platform 'esp8266:esp8266' not found: platform not installed"},
      {"esp32:esp32:esp32:Foo=1",
       {},
       "Error during build: Invalid FQBN: getting build properties for board esp32:esp32:esp32: "
       "invalid option 'Foo'"},
      {"esp32:esp32:esp32",
       {"--board-options", "UploadSpeed=7"},
       "Error during build: Invalid FQBN: getting build properties for board esp32:esp32:esp32: "
       "invalid value '7' for option 'UploadSpeed'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fqbn);
    const auto done = Compile(sketch, c.fqbn, c.extra);
    if (c.error.empty()) {
      EXPECT_EQ(done.status.code, 0) << done.err;
    } else {
      EXPECT_EQ(done.status.code, 1);
      EXPECT_EQ(done.err, c.error + "\n");
    }
  }
  // A scenario makes the installed core reject whatever option is given.
  folder_.Scenario(R"({"compile_fault": "invalid_option"})");
  const auto forced = Compile(sketch, "esp32:esp32:esp32:UploadSpeed=115200");
  EXPECT_EQ(forced.status.code, 1);
  EXPECT_THAT(forced.err, HasSubstr("invalid option 'UploadSpeed'"));
}

TEST_F(CompileDoubleTest, TooBigSketchesFail) {
  InstallCore("arduino", "avr", "1.8.6", "uno.name=Arduino Uno\n");
  // Large enough sources make an Uno image overflow on their own.
  const fs::path big = Sketch("Big", "// " + std::string(80'000, 'x') + "\nvoid setup() {}\n");
  folder_.Scenario("{}");
  const auto natural = Compile(big, "arduino:avr:uno");
  folder_.Scenario(R"({"compile_fault": "too_big"})");
  const auto forced = Compile(Sketch("Small", "void setup() {}\n"), "esp32:esp32:esp32");
  for (const auto* done : {&natural, &forced}) {
    EXPECT_EQ(done->status.code, 1);
    const auto program = sizeLine(done->out, 0);
    ASSERT_TRUE(program) << done->out;
    EXPECT_GT(program->bytes, program->max);
    EXPECT_GT(program->percent, 100);
    EXPECT_EQ(done->err,
              "Sketch too big; see https://support.arduino.cc/hc/en-us/articles/360013825179 for "
              "tips on reducing it.\n"
              "Error during build: text section exceeds available space in board\n");
  }
  EXPECT_FALSE(fs::exists(out() / "Small.ino.bin"));
}

TEST_F(CompileDoubleTest, ScenarioWarningsAndVerboseLines) {
  folder_.Scenario(R"({"compile_warnings": ["unused variable 'x' [-Wunused-variable]"]})");
  const fs::path sketch = Sketch("Warn", "int x;\nvoid setup() {}\n");
  const auto done = Compile(sketch, "esp32:esp32:esp32", {"-v"});
  EXPECT_EQ(done.status.code, 0);
  EXPECT_THAT(done.err, HasSubstr((sketch / "Warn.ino").string() +
                                  ":1:1: warning: unused variable 'x' [-Wunused-variable]\n"));
  EXPECT_THAT(done.out, HasSubstr("Using core 'esp32' from platform in folder: "));
  EXPECT_THAT(done.out, HasSubstr("Linking everything together...\n"));
  const auto quiet = Compile(sketch, "esp32:esp32:esp32", {"--warnings", "none"});
  EXPECT_THAT(quiet.err, Not(HasSubstr("warning:")));
}

TEST_F(CompileDoubleTest, JSONFormCarriesTheBuildResult) {
  const fs::path lib = AddLibrary("Gauge", "0.3.0", {{"src/Gauge.h", "#include <Arduino.h>\n"}});
  const auto done =
      Compile(Sketch("Dial", "#include <Gauge.h>\n"), "esp32:esp32:esp32", {"--format", "json"});
  ASSERT_EQ(done.status.code, 0) << done.err;
  const auto doc = boost::json::parse(done.out).as_object();
  EXPECT_EQ(doc.at("success"), true);
  EXPECT_FALSE(doc.contains("error"));
  EXPECT_THAT(std::string(doc.at("compiler_out").as_string()), HasSubstr("Sketch uses "));
  const auto& result = doc.at("builder_result").as_object();
  EXPECT_EQ(result.at("build_path").as_string(), out().string());
  const auto& library = result.at("used_libraries").as_array().at(0).as_object();
  EXPECT_EQ(library.at("name"), "Gauge");
  EXPECT_EQ(library.at("version"), "0.3.0");
  EXPECT_EQ(library.at("install_dir").as_string(), lib.string());
  const auto& text = result.at("executable_sections_size").as_array().at(0).as_object();
  EXPECT_EQ(text.at("name"), "text");
  EXPECT_EQ(text.at("max_size"), 1310720);
  EXPECT_EQ(static_cast<std::size_t>(text.at("size").as_int64()),
            ReadFile(out() / "Dial.ino.bin").size());
  EXPECT_EQ(result.at("board_platform").at("id"), "esp32:esp32");

  const auto failed =
      Compile(Sketch("Lost", "#include <Nope.h>\n"), "esp32:esp32:esp32", {"--format", "json"});
  EXPECT_EQ(failed.status.code, 1);
  const auto bad = boost::json::parse(failed.out).as_object();
  EXPECT_EQ(bad.at("success"), false);
  EXPECT_EQ(bad.at("error"), "exit status 1");
  EXPECT_THAT(std::string(bad.at("compiler_err").as_string()),
              HasSubstr("Lost.ino:1:10: fatal error: Nope.h: No such file or directory"));
  EXPECT_EQ(bad.at("builder_result").at("diagnostics").as_array().size(), 1U);
}

TEST_F(CompileDoubleTest, ASlowCompileEndsWhenKilled) {
  folder_.Scenario(R"({"rules": [{"command": "compile", "steps": [{"sleep_ms": 60000},
                                                                    {"builtin": true}]}]})");
  platform::SpawnOptions options;
  options.argv = {folder_.layout().CLIBinary().string(),
                  "--config-file",
                  folder_.layout().CLIConfig().string(),
                  "compile",
                  "--fqbn",
                  "esp32:esp32:esp32",
                  "--build-path",
                  out().string(),
                  Sketch("Slow", "void setup() {}\n").string()};
  std::error_code ec;
  platform::Subprocess child = platform::Subprocess::Spawn(options, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(child.WaitFor(200ms).has_value());
  child.Send(platform::Signal::kKill);
  const auto status = child.WaitFor(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->Exited());
  EXPECT_FALSE(fs::exists(out() / "Slow.ino.bin"));
}

TEST_F(CompileDoubleTest, TheToolchainTestSketchNeedsTheOfficialLibrary) {
  const fs::path sketch = Sketch("firmware", setup::kSmokeSketch);
  const auto without = Compile(sketch, "esp32:esp32:esp32");
  EXPECT_EQ(without.status.code, 1);
  EXPECT_THAT(without.err,
              HasSubstr((sketch / "firmware.ino").string() +
                        ":2:10: fatal error: KavroLab.h: No such file or directory\n"));

  libraries::OfficialLibrary official;
  ASSERT_TRUE(official.Install(folder_.layout().LibrariesDir()).Status.ok());
  const auto with = Compile(sketch, "esp32:esp32:esp32");
  ASSERT_EQ(with.status.code, 0) << with.err;
  EXPECT_THAT(with.out, HasSubstr("\nKavroLab     " + official.Version() + "   " +
                                  (folder_.layout().LibrariesDir() / "KavroLab").string() + "\n"));
  EXPECT_TRUE(sizeLine(with.out, 0).has_value());
  EXPECT_FALSE(ReadFile(out() / "firmware.ino.bin").empty());
}

}  // namespace
}  // namespace kavrolab::toolchain
