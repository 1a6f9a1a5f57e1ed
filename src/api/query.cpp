// Query string values.
#include "api/query.hpp"

#include <optional>

namespace kavrolab::api {
namespace {

// Value of one hex digit in either case, e.g. 'B' gives 11; -1 marks a non-digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// "+" is a space and "%XX" a byte; nothing when an escape is incomplete.
std::optional<std::string> unescapeForm(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] != '%') {
      out.push_back(text[i]);
    } else {
      // Two characters must follow the '%': in "a%4" i is 1 and i + 2 equals the size 3, so the
      // text is rejected.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      const int high = hexDigit(text[i + 1]);
      const int low = hexDigit(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // "%2F" gives 2 * 16 + 15 = 47; i += 2 skips the digits and the loop's ++i moves past them.
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return out;
}

}  // namespace

// Returns the decoded value of the first pair whose decoded name equals key, or an empty string,
// so an absent key and an empty value look alike; e.g. "a=1&b=x+y" with key "b" gives "x y".
std::string QueryValue(std::string_view rawQuery, std::string_view key) {
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs such as the one between "&&", and any pair holding ';', are skipped.
    if (pair.empty() || pair.find(';') != std::string_view::npos) {
      continue;
    }
    const auto eq = pair.find('=');
    const auto name = unescapeForm(pair.substr(0, eq));
    // A pair with no '=' has an empty value.
    const auto value =
        unescapeForm(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // A pair with a bad escape in its name or value is passed over, so a later pair of the same
    // name can still match.
    if (name && value && *name == key) {
      return *value;
    }
  }
  return {};
}

}  // namespace kavrolab::api
