// Manifest parsing.
#include "libraries/manifest.hpp"

#include "base/text.hpp"

namespace kavrolab::libraries {

Manifest parseManifest(std::string_view text) {
  Manifest manifest;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    // When the last line has no '\n', find gives npos, substr takes the rest, and `text` is
    // emptied so the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto parts = base::SplitFields(line);
    if (parts.size() != 2) {
      continue;
    }
    std::string_view path = parts[1];
    if (path.starts_with("./")) {
      path.remove_prefix(2);
    }
    // std::map assignment lets a repeated path overwrite the earlier digest. "AB12 ./src/x.h" is
    // stored as key "src/x.h" with value "ab12".
    manifest[std::string(path)] = base::ToLower(parts[0]);
  }
  return manifest;
}

}  // namespace kavrolab::libraries
