// Reading a release's checksum list.
#include "toolchain/checksum.hpp"

#include "base/text.hpp"

namespace kavrolab::toolchain {

// Every line is read, even after a match, so a later line for the same name replaces `found`.
std::optional<std::string> checksumFor(std::string_view list, std::string_view fileName) {
  std::optional<std::string> found;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    // A trailing carriage return is dropped so CRLF lists split into the same fields.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto parts = base::SplitFields(line);
    if (parts.size() == 2 && parts[1] == fileName) {
      found = base::ToLower(parts[0]);
    }
  }
  return found;
}

}  // namespace kavrolab::toolchain
