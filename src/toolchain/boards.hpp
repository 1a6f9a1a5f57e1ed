// Board platforms (cores) and boards as the Arduino CLI reports them, and
// the readers that turn its JSON answers into these records. The readers
// are free functions so that they can be fed any text (tests, fuzzing); the
// Manager members that run the commands are in manager.hpp.
#pragma once

#include <boost/json.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace kavrolab::toolchain {

inline constexpr std::string_view kCodeFQBNUnavailable = "FQBN_UNAVAILABLE";

struct Board {
  std::string Name;
  std::string FQBN;
};

// {"name", "fqbn"}, as the port documents carry it.
[[nodiscard]] boost::json::object BoardJSON(const Board& board);

struct BoardOptionValue {
  std::string Value;
  std::string Label;
  bool Selected = false;
};

struct BoardOption {
  std::string Key;
  std::string Label;
  std::vector<BoardOptionValue> Values;  // in the CLI's order
};

struct BoardDetails {
  std::string FQBN;
  std::string Name;
  std::string Version;  // the platform version, may be empty
  std::vector<BoardOption> Options;
  std::string Platform;  // "vendor:architecture", may be empty
};

struct DetectedPort {
  std::string Address;
  std::string Label;
  std::string Protocol;
  std::string ProtocolLabel;
  std::map<std::string, std::string> Properties;
  std::string HardwareID;
  std::vector<Board> MatchingBoards;
};

struct InstalledBoard {
  std::string Name;
  std::string FQBN;
  std::string PlatformID;
  std::string PlatformVersion;  // may be empty
};

struct Platform {
  std::string ID;
  std::string Name;  // of the release in use
  std::string Maintainer;
  std::string InstalledVersion;  // empty when not installed
  std::string LatestVersion;
  std::vector<std::string> Versions;  // every known release, newest first
  std::vector<Board> Boards;          // of the release in use
  bool Installed = false;
  bool UpdateAvailable = false;
  std::string Website;
  bool Deprecated = false;
};

// The first two ":"-separated pieces of an FQBN joined by ":", or empty
// when it has a single piece.
[[nodiscard]] std::string PlatformOfFQBN(std::string_view fqbn);

// Readers of the JSON output of "board details", "board list", "board
// listall" and "core list". Each fails only when the text is not a JSON
// object; members of unexpected types read as empty.
[[nodiscard]] base::Result<BoardDetails> ParseBoardDetails(std::string_view json,
                                                           std::string_view requestedFQBN);
[[nodiscard]] base::Result<std::vector<DetectedPort>> ParseBoardList(std::string_view json);
// Reads both shapes of "board listall": the nested one ("metadata"."id",
// "release"."version") first, then the flat one ("id", "installed").
[[nodiscard]] base::Result<std::vector<InstalledBoard>> ParseBoardListAll(std::string_view json);
[[nodiscard]] base::Result<std::vector<Platform>> ParseCoreList(std::string_view json);

// The coded error for a "board details" run that failed with `error`, when
// its text says the board or its core is missing; otherwise `error` as it is.
[[nodiscard]] base::Error ClassifyDetailsError(const base::Error& error, std::string_view fqbn);

}  // namespace kavrolab::toolchain
