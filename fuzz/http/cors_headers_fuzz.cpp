// The pre-flight's requested-headers rule on arbitrary values: the answer
// is the request's own list only when it is 1 to 512 plain characters,
// otherwise the default list; nothing else ever reaches the header.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kavrolab::http::corsAllowedHeaders;
  using kavrolab::http::kCORSDefaultAllowedHeaders;
  const std::string_view requested(reinterpret_cast<const char*>(data), size);
  const std::string_view answer = corsAllowedHeaders(requested);
  if (answer == kCORSDefaultAllowedHeaders) {
    return 0;
  }
  const bool plain = std::all_of(answer.begin(), answer.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == ',' || c == '-' || c == '_';
  });
  if (answer != requested || answer.empty() || answer.size() > 512 || !plain) {
    std::abort();
  }
  return 0;
}
