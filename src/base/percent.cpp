/*
 * Decodes percent escapes byte by byte into a new string, turning '+' into a space only when
 * asked. A single malformed escape fails the whole text.
 */
#include "base/percent.hpp"

namespace kavrolab::base {
namespace {

int hexValue(char c) {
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

}  // namespace

std::optional<std::string> PercentDecode(std::string_view escaped, Plus plus) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    const char c = escaped[i];
    if (c == '+' && plus == Plus::kSpace) {
      out += ' ';
      continue;
    }
    if (c != '%') {
      out += c;
      continue;
    }
    // Two characters must follow the '%', so "%4" at the end fails. Decoded bytes are never
    // decoded again: "%2541" gives "%41".
    if (i + 2 >= escaped.size()) {
      return std::nullopt;
    }
    const int high = hexValue(escaped[i + 1]);
    const int low = hexValue(escaped[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    // Hex digits may be in either case, and "%00" yields a NUL byte.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

}  // namespace kavrolab::base
