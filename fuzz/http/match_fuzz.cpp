// match on arbitrary pattern and path (input: pattern, line feed, path):
// a match yields exactly one non-empty, slash-free parameter per "{}"
// segment of the pattern.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/route_table.hpp"

namespace {

// Counts pattern segments that are exactly "{}", trimming and splitting as the matcher does; e.g.
// "/a/{}/b/{}/" trims to "a/{}/b/{}" and counts 2, while an empty pattern is one empty segment and
// counts 0.
std::size_t placeholders(std::string_view pattern) {
  std::size_t count = 0;
  while (!pattern.empty() && pattern.front() == '/') {
    pattern.remove_prefix(1);
  }
  while (!pattern.empty() && pattern.back() == '/') {
    pattern.remove_suffix(1);
  }
  for (;;) {
    const auto slash = pattern.find('/');
    // For the last segment slash is npos, so substr takes the rest of the pattern.
    count += pattern.substr(0, slash) == "{}" ? 1 : 0;
    if (slash == std::string_view::npos) {
      return count;
    }
    pattern.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a line feed the whole input is the pattern and the path is empty.
  const auto split = input.find('\n');
  const std::string_view pattern = input.substr(0, split);
  const std::string_view path = split == std::string_view::npos ? "" : input.substr(split + 1);
  const auto params = kavrolab::http::match(pattern, path);
  if (!params) {
    return 0;
  }
  // The literal fast path in match yields no parameters, which agrees too, since such a pattern
  // has no "{}".
  if (params->size() != placeholders(pattern)) {
    std::abort();
  }
  for (const auto& p : *params) {
    if (p.empty() || p.find('/') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
