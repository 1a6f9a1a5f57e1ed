// Compiles an example of the installed official library for an Arduino Uno
// with Debian's real AVR toolchain: the portable part of the library must
// build on the smallest board it supports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "libraries/official_library.hpp"
#include "platform/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::TempDir;

constexpr char kBuilder[] = "arduino-builder";

TEST(ArduinoBuild, PortableExampleCompilesForUno) {
  if (!platform::FindInPath(kBuilder)) {
    GTEST_SKIP() << "arduino-builder is not installed (scripts/debian-packages.txt)";
  }
  TempDir dir;
  const fs::path libraries = dir / "libraries";
  OfficialLibrary library;
  const auto installed = library.Install(libraries);
  ASSERT_TRUE(installed.Status.ok()) << installed.Status.error().Text();

  // The sketch folder must carry the sketch's name.
  const fs::path sketch = dir / "SerialBridge";
  fs::copy(libraries / "KavroLab/examples/Generic/SerialBridge", sketch);
  const fs::path out = dir / "out";
  fs::create_directories(out);

  platform::SpawnOptions options;
  options.argv = {kBuilder,
                  "-compile",
                  "-hardware",
                  "/usr/share/arduino/hardware",
                  "-hardware",
                  "/usr/share/arduino-builder",
                  "-tools",
                  "/usr/bin",
                  "-libraries",
                  libraries.string(),
                  "-fqbn",
                  "arduino:avr:uno",
                  "-prefs",
                  "compiler.cpp.extra_flags=-DDECIMAL_DIG=17",
                  "-build-path",
                  out.string(),
                  (sketch / "SerialBridge.ino").string()};
  std::error_code ec;
  const auto run = platform::RunToCompletion(options, std::chrono::seconds(110), ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_FALSE(run.timedOut);
  const std::string output = run.out + run.err;
  ASSERT_EQ(run.status.code, 0) << output;
  EXPECT_NE(output.find("Sketch uses "), std::string::npos) << output;
  // The library's own sources were compiled, the codec among them.
  EXPECT_TRUE(fs::exists(out / "libraries/KavroLab/KavroLabDevice.cpp.o"));
  EXPECT_TRUE(fs::exists(out / "libraries/KavroLab/kavrolab/mqtt_codec.cpp.o"));
  EXPECT_GT(fs::file_size(out / "SerialBridge.ino.hex"), 0U);
}

}  // namespace
}  // namespace kavrolab::libraries
