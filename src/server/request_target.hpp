// Splitting an HTTP request target into the decoded path, the raw query and,
// for the absolute form, the authority. Pure functions, shared by the HTTP/1.1
// and HTTP/2 sessions and exercised by the fuzz target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavrolab::server {

struct RequestTarget {
  std::string path;       // percent-decoded, without the query
  std::string rawQuery;   // after the first "?", as sent
  std::string authority;  // host[:port] of an absolute-form target, else ""
};

// Decodes "%XX" escapes in a path. "+" stays "+". Returns nullopt when a "%"
// is not followed by two hexadecimal digits.
[[nodiscard]] std::optional<std::string> DecodePath(std::string_view escaped);

// Parses an origin-form ("/a/b?x=1"), absolute-form ("http://host/a?x=1") or
// asterisk-form ("*") target. Returns nullopt for anything else and for a
// path with an invalid percent escape.
[[nodiscard]] std::optional<RequestTarget> ParseRequestTarget(std::string_view target);

}  // namespace kavrolab::server
