// The official version rule.
#include "libraries/version_rule.hpp"

#include <charconv>
#include <climits>

#include "base/text.hpp"

namespace kavrolab::libraries {
namespace {

std::optional<int> parsePart(std::string_view part) {
  if (part.empty()) {
    return std::nullopt;
  }
  // Only the digits 0-9 pass, so a leading minus, which from_chars would otherwise accept, is
  // refused here.
  for (const char c : part) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
  }
  int value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc{} || end != part.data() + part.size()) {
    return std::nullopt;  // too large for an int
  }
  return value;
}

}  // namespace

std::optional<ParsedVersion> parseVersion(std::string_view text) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  for (;;) {
    if (count == 3) {
      return std::nullopt;
    }
    const auto dot = text.find('.');
    // With no dot, substr(0, npos) takes the whole rest. A trailing dot, as in "1.", leaves empty
    // text, and parsePart refuses that.
    const auto value = parsePart(text.substr(0, dot));
    if (!value) {
      return std::nullopt;
    }
    parts[count++] = *value;
    if (dot == std::string_view::npos) {
      break;
    }
    text.remove_prefix(dot + 1);
  }
  return ParsedVersion{parts[0], parts[1], parts[2]};
}

OfficialVerdict officialSatisfies(std::string_view wanted, std::string_view carried) {
  wanted = base::TrimSpace(wanted);
  // An exact text match wins before any parsing, so two identical strings that would not parse
  // still satisfy.
  if (wanted.empty() || wanted == carried) {
    return {.Satisfied = true};
  }
  const auto want = parseVersion(wanted);
  const auto have = parseVersion(carried);
  // Missing parts count as 0. Wanted "2" against carried "2.4.1" passes this test and then wins on
  // minor (0 < 4).
  if (!want || !have || want->Major != have->Major) {
    return {};
  }
  if (want->Minor != have->Minor) {
    // Minor decides before patch. Wanted 1.3.9 against carried 1.4.0 is satisfied with
    // CarriedNewer; against 1.2.9 it is not.
    return want->Minor < have->Minor ? OfficialVerdict{true, true} : OfficialVerdict{};
  }
  if (want->Patch != have->Patch) {
    return want->Patch < have->Patch ? OfficialVerdict{true, true} : OfficialVerdict{};
  }
  return {.Satisfied = true};
}

}  // namespace kavrolab::libraries
