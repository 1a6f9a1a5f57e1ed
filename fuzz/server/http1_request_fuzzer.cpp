// Feeds arbitrary bytes to the HTTP/1.1 request parser the way a connection
// does (in pieces, pipelined requests one after another) and to the request
// target parser, checking the limits they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/http1_parser.hpp"
#include "server/request_target.hpp"

namespace {

constexpr std::size_t kMaxHeaderBytes = 4096;
constexpr std::size_t kMaxBodyBytes = 257;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void parseTarget(std::string_view text) {
  if (const auto target = kavrolab::server::ParseRequestTarget(text)) {
    check(target->path.size() <= text.size());
    check(target->rawQuery.size() <= text.size());
  }
}

// Parses requests from `input` fed `piece` bytes at a time, as a connection
// does: unparsed bytes stay pending and are offered again with the next
// piece. Returns when the input is used up or a request fails.
void parseRequests(std::string_view input, std::size_t piece) {
  std::string pending;
  std::size_t at = 0;
  for (;;) {
    kavrolab::server::RequestParser parser(kMaxHeaderBytes, kMaxBodyBytes);
    for (;;) {
      if (!pending.empty()) {
        kavrolab::server::RequestParser::ErrorCode ec;
        const std::size_t used = parser.Feed(pending, ec);
        check(used <= pending.size());
        pending.erase(0, used);
        if (ec && ec != boost::beast::http::error::need_more && !parser.bodyTruncated()) {
          (void)parser.failure(ec);
          (void)parser.failureText(ec);
          return;
        }
        if (parser.is_done() || parser.bodyTruncated()) {
          break;
        }
      }
      if (at >= input.size()) {
        return;
      }
      pending.append(input.substr(at, piece));
      at += piece;
    }
    const auto request = parser.TakeRequest();
    check(request->body.size() <= kMaxBodyBytes);
    check(!request->bodyTruncated || request->body.size() == kMaxBodyBytes);
    if (request->bodyTruncated) {
      return;  // the connection would close here
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  parseTarget(input);
  parseRequests(input, piece);
  return 0;
}
