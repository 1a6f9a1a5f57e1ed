#include "base/text.hpp"

namespace kavrolab::base {

std::string HomeMask::Apply(std::string_view text) const {
  if (home_.empty()) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(home_); at != std::string_view::npos;
       at = text.find(home_, from)) {
    out.append(text.substr(from, at - from));
    out += '~';
    from = at + home_.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

}  // namespace kavrolab::base
