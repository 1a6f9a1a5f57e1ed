// Version order without integer parsing, so pieces of any length compare
// by their value instead of overflowing.
#include "toolchain/version.hpp"

#include <algorithm>
#include <vector>

namespace kavrolab::toolchain {
namespace {

// Splits at every dot and keeps empty pieces, so "1..2" gives "1", "", "2", and the empty text
// gives one empty piece.
std::vector<std::string_view> splitDots(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.')) {
    pieces.push_back(text.substr(0, dot));
    text.remove_prefix(dot + 1);
  }
  pieces.push_back(text);
  return pieces;
}

bool isNumber(std::string_view piece) {
  return std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// -1, 0 or 1 as the decimal numbers compare; the empty text is 0.
int compareNumbers(std::string_view a, std::string_view b) {
  // Leading zeros go first, so "007" and "7" compare equal. A piece with no other digit finds
  // npos, which the min clamps to the size, leaving it empty and so equal to any other zero.
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  // With no leading zeros, the longer digit run is the larger number: "10" beats "9" on length
  // alone, so no integer is ever parsed and nothing can overflow.
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

bool versionLess(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> as = splitDots(a);
  const std::vector<std::string_view> bs = splitDots(b);
  const std::size_t count = std::max(as.size(), bs.size());
  for (std::size_t i = 0; i < count; ++i) {
    // A missing piece is empty, so "1.2" against "1.2.0" compares "" with "0". Both are digits
    // only, since all_of is true on an empty range, and both count as 0.
    const std::string_view x = i < as.size() ? as[i] : std::string_view();
    const std::string_view y = i < bs.size() ? bs[i] : std::string_view();
    if (x == y) {
      continue;
    }
    // Pieces that differ as text can still be equal numbers, such as "01" and "1", and then the
    // next piece decides.
    if (isNumber(x) && isNumber(y)) {
      if (const int order = compareNumbers(x, y); order != 0) {
        return order < 0;
      }
      continue;
    }
    return x < y;
  }
  // Every piece was equal, so neither version orders before the other.
  return false;
}

}  // namespace kavrolab::toolchain
