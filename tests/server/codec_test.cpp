// The pure parts of the server: request targets, the HTTP/1.1 request
// parser with its limits, and the HTTP/1.1 answer bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/http1_parser.hpp"
#include "server/request_target.hpp"
#include "server/response_format.hpp"

namespace kavrolab::server {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(RequestTargetTest, SplitsAndDecodes) {
  struct Case {
    std::string target;
    bool valid;
    std::string path;
    std::string rawQuery;
    std::string authority;
  };
  const Case cases[] = {
      {"/v1/status", true, "/v1/status", "", ""},
      {"/a%20b/%2Fc?x=%20y&z", true, "/a b//c", "x=%20y&z", ""},
      {"/a+b?", true, "/a+b", "", ""},
      {"/%E2%9C%93", true, "/\xE2\x9C\x93", "", ""},
      {"http://127.0.0.1:8991/v1/x?y=1", true, "/v1/x", "y=1", "127.0.0.1:8991"},
      {"https://h", true, "", "", "h"},
      {"*", true, "*", "", ""},
      {"/bad%zz", false, "", "", ""},
      {"/bad%4", false, "", "", ""},
      {"/bad%", false, "", "", ""},
      {"relative/path", false, "", "", ""},
      {"", false, "", "", ""},
      {"1http://x/", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto parsed = ParseRequestTarget(c.target);
    // This is an ASSERT so that parsed is only dereferenced below when the validity matched.
    ASSERT_EQ(parsed.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(parsed->path, c.path);
      EXPECT_EQ(parsed->rawQuery, c.rawQuery);
      EXPECT_EQ(parsed->authority, c.authority);
    }
  }
}

// request is set only once parsing completed; failure is set only when Feed stopped on a real
// error; used sums the bytes consumed over every Feed call.
struct Parsed {
  std::shared_ptr<Request> request;
  ParseFailure failure = ParseFailure::kNone;
  std::size_t used = 0;
  bool complete = false;
};

// Feeds `input` the way the session does: unparsed bytes are kept and
// offered again with the next piece.
Parsed parseInPieces(std::string_view input, std::size_t piece, std::size_t maxBody = 1 << 20) {
  // The header limit is 65,536 bytes; the default body cap is 1 << 20 = 1,048,576 bytes.
  RequestParser parser(65'536, maxBody);
  Parsed result;
  std::string pending;
  // The loop stops at the first complete request, so any bytes after it are never fed and stay
  // outside used.
  for (std::size_t at = 0; at < input.size() && !result.complete; at += piece) {
    pending.append(input.substr(at, piece));
    RequestParser::ErrorCode ec;
    // Feed reports how many bytes of pending it consumed; the rest stay at the front of pending
    // and are offered again with the next piece appended.
    const std::size_t used = parser.Feed(pending, ec);
    result.used += used;
    pending.erase(0, used);
    // need_more only asks for more bytes. An error while bodyTruncated is set counts as the end of
    // the request, because the capped body is still handed on.
    if (ec && ec != boost::beast::http::error::need_more && !parser.bodyTruncated()) {
      result.failure = parser.failure(ec);
      return result;
    }
    // A request is finished either when the parser is done or when its body was cut at the cap.
    result.complete = parser.is_done() || parser.bodyTruncated();
  }
  if (result.complete) {
    result.request = parser.TakeRequest();
  }
  return result;
}

TEST(RequestParserTest, SameRequestWhateverTheReadSizes) {
  const std::string input =
      "POST /v1/builds%2Fdirect?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8991\r\n"
      "Origin: http://localhost\r\nContent-Length: 5\r\n\r\nhelloGET /next HTTP/1.1\r\n";
  // Pieces of 1 byte, 7 bytes and the whole input must all give the same request and the same
  // consumed count.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, input.size()}) {
    SCOPED_TRACE(piece);
    const Parsed parsed = parseInPieces(input, piece);
    ASSERT_TRUE(parsed.complete);
    const Request& request = *parsed.request;
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/builds%2Fdirect?x=1");
    // The path is decoded, so %2F becomes "/", while target keeps the raw bytes.
    EXPECT_EQ(request.path, "/v1/builds/direct");
    EXPECT_EQ(request.rawQuery, "x=1");
    EXPECT_EQ(request.host, "127.0.0.1:8991");
    EXPECT_EQ(request.headers.Get("origin"), "http://localhost");
    EXPECT_EQ(request.body, "hello");
    EXPECT_FALSE(request.bodyTruncated);
    // The pipelined request after it is left for the next parser.
    EXPECT_EQ(input.substr(parsed.used), "GET /next HTTP/1.1\r\n");
  }
}

// With a cap of 4 bytes, Content-Length 6 keeps "abcd" and marks the body truncated. Chunks of 3
// and 3 keep "abc" plus the "d" of "def". That case never sends the final 0 chunk, yet it still
// completes because the truncation ends the request.
TEST(RequestParserTest, BodyPastTheCapKeepsTheFirstBytes) {
  struct Case {
    std::string name;
    std::string input;
    bool truncated;
    std::string body;
  };
  const std::string head = "POST / HTTP/1.1\r\nHost: h\r\n";
  const Case cases[] = {
      {"length at the cap", head + "Content-Length: 4\r\n\r\nabcd", false, "abcd"},
      {"length past the cap", head + "Content-Length: 6\r\n\r\nabcdef", true, "abcd"},
      {"chunked at the cap",
       head + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n", false, "abcd"},
      {"chunked past the cap", head + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\ndef\r\n",
       true, "abcd"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, c.input.size()}) {
      SCOPED_TRACE(c.name + ", pieces of " + std::to_string(piece));
      const Parsed parsed = parseInPieces(c.input, piece, 4);
      ASSERT_TRUE(parsed.complete);
      EXPECT_EQ(parsed.request->bodyTruncated, c.truncated);
      EXPECT_EQ(parsed.request->body, c.body);
    }
  }
}

// Each malformed input must stop the parser with its mapped failure and never produce a complete
// request.
TEST(RequestParserTest, RejectsWithTheRightAnswer) {
  struct Case {
    std::string name;
    std::string input;
    ParseFailure failure;
  };
  const Case cases[] = {
      {"garbage", "\x01\x02 hello\r\n\r\n", ParseFailure::kBadRequest},
      {"bad escape", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", ParseFailure::kBadRequest},
      {"no host", "GET / HTTP/1.1\r\n\r\n", ParseFailure::kBadRequest},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", ParseFailure::kBadRequest},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       ParseFailure::kBadRequest},
      {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", ParseFailure::kBadRequest},
      {"expectation", "GET / HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n",
       ParseFailure::kExpectationFailed},
      {"huge header", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70'000, 'a') + "\r\n\r\n",
       ParseFailure::kHeaderTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pieces of 1024 bytes make the 70,000-byte header cross the 65,536-byte limit over several
    // Feed calls, not in one.
    const Parsed parsed = parseInPieces(c.input, 1024);
    EXPECT_FALSE(parsed.complete);
    EXPECT_EQ(parsed.failure, c.failure);
  }
}

// HTTP/1.0 needs no Host header, unlike the HTTP/1.1 "no host" case above; host is left empty.
TEST(RequestParserTest, AcceptsHttp10WithoutHost) {
  const Parsed parsed = parseInPieces("GET /x HTTP/1.0\r\n\r\n", 64);
  ASSERT_TRUE(parsed.complete);
  EXPECT_EQ(parsed.request->path, "/x");
  EXPECT_EQ(parsed.request->host, "");
}

// The output must be an IMF-fixdate in GMT for this many seconds since the epoch.
TEST(ResponseFormatTest, HttpDate) {
  EXPECT_EQ(HttpDate(std::chrono::system_clock::time_point(std::chrono::seconds(784'111'777))),
            "Sun, 06 Nov 1994 08:49:37 GMT");
}

// The serializer recomputes Content-Length from the body (5 bytes), drops any header whose value
// holds CR or LF, adds a Date header, and writes no Connection header unless an option asks for
// one.
TEST(ResponseFormatTest, FramesTheAnswer) {
  Response response;
  response.status = 200;
  response.body = "hello";
  response.headers.Add("Content-Type", "text/plain");
  response.headers.Add("Content-Length", "999");        // the server states the real one
  response.headers.Add("X-Split", "a\r\nInjected: 1");  // never written
  const std::string get = SerializeHttp1Response(response, {});
  EXPECT_THAT(get, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(get, HasSubstr("Content-Type: text/plain\r\n"));
  EXPECT_THAT(get, HasSubstr("Content-Length: 5\r\n"));
  EXPECT_THAT(get, HasSubstr("\r\nDate: "));
  EXPECT_THAT(get, Not(HasSubstr("Injected")));
  EXPECT_THAT(get, Not(HasSubstr("999")));
  EXPECT_THAT(get, Not(HasSubstr("Connection:")));
  EXPECT_THAT(get, testing::EndsWith("\r\n\r\nhello"));

  // A HEAD answer still states Content-Length 5 but ends after the blank line with no body; close
  // adds "Connection: close".
  const std::string head = SerializeHttp1Response(response, {.head = true, .close = true});
  EXPECT_THAT(head, HasSubstr("Content-Length: 5\r\n"));
  EXPECT_THAT(head, HasSubstr("Connection: close\r\n"));
  EXPECT_THAT(head, testing::EndsWith("\r\n\r\n"));

  // A 204 answer gets no Content-Length at all; keepAliveHeader adds "Connection: keep-alive".
  response.status = 204;
  const std::string noContent = SerializeHttp1Response(response, {.keepAliveHeader = true});
  EXPECT_THAT(noContent, StartsWith("HTTP/1.1 204 No Content\r\n"));
  EXPECT_THAT(noContent, Not(HasSubstr("Content-Length")));
  EXPECT_THAT(noContent, HasSubstr("Connection: keep-alive\r\n"));
  EXPECT_THAT(noContent, testing::EndsWith("\r\n\r\n"));
}

}  // namespace
}  // namespace kavrolab::server
