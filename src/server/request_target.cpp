/*
 * Parses an HTTP request target into path, raw query and authority. The asterisk form passes
 * through as the path "*". An absolute form has its scheme and authority cut off first. What
 * remains is split at the first "?" and its path is percent-decoded.
 */
#include "server/request_target.hpp"

#include "base/percent.hpp"

namespace kavrolab::server {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The length of a leading "scheme://", or 0 when the target has none.
std::size_t schemePrefix(std::string_view target) {
  const std::size_t colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) {
    return 0;
  }
  const char first = target[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) {
    return 0;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    if (!isSchemeChar(target[i])) {
      return 0;
    }
  }
  return colon + 3;
}

}  // namespace

std::optional<std::string> DecodePath(std::string_view escaped) {
  return base::PercentDecode(escaped);
}

std::optional<RequestTarget> ParseRequestTarget(std::string_view target) {
  RequestTarget result;
  if (target == "*") {
    result.path = "*";
    return result;
  }
  std::string_view rest = target;
  if (const std::size_t prefix = schemePrefix(target); prefix > 0) {
    rest = target.substr(prefix);
    const std::size_t end = rest.find_first_of("/?");
    result.authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  } else if (target.empty() || target[0] != '/') {
    return std::nullopt;
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    result.rawQuery = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  auto decoded = DecodePath(rest);
  if (!decoded) {
    return std::nullopt;
  }
  result.path = std::move(*decoded);
  return result;
}

}  // namespace kavrolab::server
