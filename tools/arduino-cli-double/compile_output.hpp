// What the stand-in's compile produces besides its decisions: the board
// family's memory sizes, predefined macros and core headers, the size lines
// and compiler diagnostics in the real tools' text, and the firmware files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sketch_scan.hpp"

namespace kavrolab::clidouble {

struct BoardFamily {
  std::uint64_t programMax = 0;
  std::uint64_t dataMax = 0;
  std::uint64_t programBase = 0;  // program bytes of an empty sketch
  std::uint64_t dataBase = 0;
  bool avr = false;       // Intel HEX images; a compiler without source gutters
  bool espImage = false;  // images start with the ESP image magic byte
};

[[nodiscard]] BoardFamily FamilyFor(const std::string& architecture, const std::string& board);

// The macros the core's compiler defines for the board.
[[nodiscard]] std::map<std::string, long long> BoardDefines(const std::string& architecture,
                                                            const std::string& board);

// Headers a real core of the architecture supplies (C and C++ library
// headers, the Arduino API, the platform's bundled libraries).
[[nodiscard]] std::set<std::string> CoreHeaders(const std::string& architecture);

struct Sizes {
  std::uint64_t program = 0;
  std::uint64_t data = 0;
};

// Sizes that follow from the amount of source, the same every time.
[[nodiscard]] Sizes SizesFor(const BoardFamily& family, std::uintmax_t sourceBytes);

// The two size lines the tool prints after a build.
[[nodiscard]] std::vector<std::string> SizeLines(const BoardFamily& family, const Sizes& sizes);

// A diagnostic as GCC prints it: include chain, message, source and caret.
[[nodiscard]] std::vector<std::string> DiagnosticLines(const SourceDiagnostic& diagnostic,
                                                       bool gutters);

// Writes "<sketch>.ino.*" into `dir` (created); false with `error` set
// when it cannot.
[[nodiscard]] bool WriteFirmware(const std::filesystem::path& dir, const std::string& sketch,
                                 const BoardFamily& family, const Sizes& sizes, std::uint64_t seed,
                                 std::string& error);

}  // namespace kavrolab::clidouble
