// Versions of the official library: the dotted form a project may pin and
// whether the carried version satisfies a pinned one.
#pragma once

#include <optional>
#include <string_view>

namespace kavrolab::libraries {

struct ParsedVersion {
  int Major = 0;
  int Minor = 0;
  int Patch = 0;
};

// One to three dot-separated parts, each non-empty and only digits 0-9;
// missing parts count as 0. Anything else fails.
[[nodiscard]] std::optional<ParsedVersion> parseVersion(std::string_view text);

struct OfficialVerdict {
  bool Satisfied = false;
  bool CarriedNewer = false;  // satisfied by a newer minor or patch
};

// Whether the carried version satisfies the wanted one: empty (after
// trimming) or identical always does; otherwise both must parse, the major
// numbers must match, and the wanted minor.patch must not be above the
// carried one.
[[nodiscard]] OfficialVerdict officialSatisfies(std::string_view wanted, std::string_view carried);

}  // namespace kavrolab::libraries
