// Turning a Response into bytes on the wire for HTTP/1.1, and the rules both
// protocols share: which statuses carry a body, which header fields the
// server owns, and the Date value.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace kavrolab::server {

// "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string HttpDate(std::chrono::system_clock::time_point when);

// 1xx, 204 and 304 answers never carry a body.
[[nodiscard]] bool StatusAllowsBody(int status);

// A status the wire can carry: 100..999, anything else becomes 500.
[[nodiscard]] int WireStatus(int status);

// Fields the server writes itself (framing and connection management), and
// fields that could split the header block; a handler's copies are dropped.
[[nodiscard]] bool IsServerOwnedField(std::string_view name);
[[nodiscard]] bool IsSafeField(std::string_view name, std::string_view value);

// The Content-Length to state: the body's size, or for a HEAD answer
// without a body the length the handler declared, if any.
[[nodiscard]] std::string ContentLength(const Response& response, bool head);

struct Http1Framing {
  bool head = false;             // answer to HEAD: headers only
  bool close = false;            // "Connection: close", the connection ends after it
  bool keepAliveHeader = false;  // an HTTP/1.0 client asked to keep the connection
};

// Status line, the handler's fields, Date, Content-Length, Connection, then
// the body, in one buffer so the answer goes out in one write.
[[nodiscard]] std::string SerializeHttp1Response(const Response& response,
                                                 const Http1Framing& framing);

}  // namespace kavrolab::server
