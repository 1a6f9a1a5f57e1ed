#include "base/last_lines.hpp"

#include "base/text.hpp"

namespace kavrolab::base {

std::string lastLines(std::string_view text, int n) {
  if (n <= 0) {
    return {};
  }
  const std::string_view trimmed = TrimSpace(text);
  // Walk back over n line feeds; the piece after the n-th one from the end
  // starts the result.
  std::size_t start = trimmed.size();
  for (int pieces = 0; pieces < n; ++pieces) {
    if (start == 0) {
      return std::string(trimmed);
    }
    const std::size_t feed = trimmed.rfind('\n', start - 1);
    if (feed == std::string_view::npos) {
      return std::string(trimmed);
    }
    start = feed;
  }
  return std::string(trimmed.substr(start + 1));
}

}  // namespace kavrolab::base
