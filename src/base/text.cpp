/*
 * String helpers for masking a home folder with "~", trimming and splitting on ASCII white space,
 * writing zero-padded decimals, and folding and comparing case for ASCII letters only. TrimSpace
 * and SplitFields return views into the caller's text, so those views last only as long as that
 * text.
 */
#include "base/text.hpp"

#include <algorithm>

namespace kavrolab::base {

std::string HomeMask::Apply(std::string_view text) const {
  // An empty home has to stop here: find would match it at every position without moving forward,
  // and the loop would never end.
  if (home_.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // Example: home "/home/u" in "/home/u/a:/home/u/b" gives "~/a:~/b". The search picks up again
  // after each match, so matches never overlap.
  for (std::size_t at = text.find(home_); at != std::string_view::npos;
       at = text.find(home_, from)) {
    out.append(text.substr(from, at - from));
    out += '~';
    from = at + home_.size();
  }
  out.append(text.substr(from));
  return out;
}

namespace {
constexpr std::string_view kSpace = " \t\n\r\v\f";
}  // namespace

std::string_view TrimSpace(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void AppendZeroPadded(std::string& out, int value, int width) {
  char digits[12];
  int count = 0;
  // Negative values become 0. Digits are collected lowest first, so value 7 with width 3 appends
  // "007", and 1234 with width 2 appends all four digits.
  unsigned rest = static_cast<unsigned>(value < 0 ? 0 : value);
  do {
    digits[count++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  for (int pad = count; pad < width; ++pad) {
    out += '0';
  }
  while (count > 0) {
    out += digits[--count];
  }
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> out;
  for (auto start = line.find_first_not_of(kSpace); start != std::string_view::npos;
       start = line.find_first_not_of(kSpace, start)) {
    // find_first_of gives npos for a field that runs to the end of the line; min clamps that to
    // the line size.
    const auto end = std::min(line.find_first_of(kSpace, start), line.size());
    out.push_back(line.substr(start, end - start));
    start = end;
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) {
      return false;
    }
  }
  return true;
}

}  // namespace kavrolab::base
