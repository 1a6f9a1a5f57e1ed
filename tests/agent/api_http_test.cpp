// The guard, the envelope and the session routes through real HTTP: plain
// HTTP/1.1, HTTP/1.1 over TLS and HTTP/2, against the real executable.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/agent_process.hpp"

namespace kavrolab {
namespace {

namespace json = boost::json;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::RunningAgent;
using testing::Wire;

// The one origin these tests expect the agent to accept; every refusal uses some other origin.
constexpr const char* kAllowedOrigin = "https://kavrolab.id";

// Each test runs once for every Wire value listed in the instantiation below, against a single
// agent process.
class ApiOverHttp : public ::testing::TestWithParam<Wire> {
 protected:
  // The agent starts once before the suite's first test and is deleted after its last, so each
  // test sees whatever an earlier test left in the agent, such as issued sessions.
  static void SetUpTestSuite() { agent_ = new RunningAgent(); }
  static void TearDownTestSuite() {
    delete agent_;
    agent_ = nullptr;
  }

  // GetParam chooses the wire, so the same request goes over plain HTTP/1.1, HTTP/1.1 over TLS or
  // HTTP/2.
  static HttpResponse fetch(HttpRequest request) { return agent_->Fetch(GetParam(), request); }

  // Checks the error envelope: exactly four members, in this order.
  static void expectEnvelope(const HttpResponse& response, int status, const std::string& code,
                             const std::string& message = "") {
    EXPECT_EQ(response.status, status) << response.body;
    EXPECT_EQ(response.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.Header("cache-control"), "no-store");
    // json::parse throws on text that is not JSON, and as_object throws on any other value, so a
    // non-JSON body fails the test here.
    const json::object body = json::parse(response.body).as_object();
    ASSERT_EQ(body.size(), 4u) << response.body;
    // The four members were just asserted, so the four iterator steps stay inside the object. A
    // boost::json object keeps its members in insertion order, so this checks the order in which
    // the agent wrote them.
    auto it = body.begin();
    EXPECT_EQ((it++)->key(), "detail");
    EXPECT_EQ((it++)->key(), "error_code");
    EXPECT_EQ((it++)->key(), "message");
    EXPECT_EQ((it++)->key(), "step");
    EXPECT_EQ(body.at("error_code").as_string(), code);
    // An empty message skips the text check and leaves only the error code checked.
    if (!message.empty()) {
      EXPECT_EQ(body.at("message").as_string(), message);
    }
  }

  static RunningAgent* agent_;
};

RunningAgent* ApiOverHttp::agent_ = nullptr;

TEST_P(ApiOverHttp, NegotiatesTheExpectedProtocol) {
  // The favicon route answers 204 with an empty body, and the tests use it as a cheap probe that
  // the agent is serving.
  const auto response = fetch({.path = "/favicon.ico"});
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.body, "");
  // The response reports 20 for HTTP/2 and 11 for HTTP/1.1.
  EXPECT_EQ(response.httpVersion, GetParam() == Wire::kHttp2 ? 20 : 11);
  // A request with no Origin header gets no allow-origin header.
  EXPECT_EQ(response.Header("access-control-allow-origin"), "");
}

TEST_P(ApiOverHttp, HostCheck) {
  // The host check matches names case-insensitively ("LOCALHOST"), accepts an IPv6 literal in
  // brackets, and takes hosts with or without a port. Any other name is answered 421, even with
  // the right port.
  const std::string port = std::to_string(agent_->port());
  for (const std::string& host :
       std::vector<std::string>{"LOCALHOST:" + port, "[::1]:" + port, "127.0.0.1"}) {
    EXPECT_EQ(fetch({.path = "/favicon.ico", .host = host}).status, 204) << host;
  }
  expectEnvelope(fetch({.path = "/favicon.ico", .host = "example.test:" + port}), 421,
                 "AGENT_HOST_FORBIDDEN", "Host tidak diizinkan.");
}

TEST_P(ApiOverHttp, OriginCheckAndCors) {
  // The allowed origin is echoed back, and Vary: Origin marks the answer as depending on that
  // header.
  auto allowed = fetch({.path = "/favicon.ico", .headers = {{"Origin", kAllowedOrigin}}});
  EXPECT_EQ(allowed.status, 204);
  EXPECT_EQ(allowed.Header("access-control-allow-origin"), kAllowedOrigin);
  EXPECT_EQ(allowed.Header("vary"), "Origin");

  // A plain GET and a preflight OPTIONS from an unknown origin both get the same 403 envelope,
  // with no allow-origin header.
  for (const char* method : {"GET", "OPTIONS"}) {
    const auto refused = fetch(
        {.method = method, .path = "/favicon.ico", .headers = {{"Origin", "https://evil.test"}}});
    expectEnvelope(refused, 403, "AGENT_ORIGIN_FORBIDDEN",
                   "Situs ini tidak diizinkan memakai Kavro Lab Local Agent.");
    EXPECT_EQ(refused.Header("access-control-allow-origin"), "");
  }
}

TEST_P(ApiOverHttp, PreflightAnswers) {
  // An OPTIONS with no Origin still gets 204, even on an unknown path, but no list of methods.
  const auto bare = fetch({.method = "OPTIONS", .path = "/no/such/path"});
  EXPECT_EQ(bare.status, 204);
  EXPECT_EQ(bare.Header("access-control-allow-methods"), "");

  // The requested headers are echoed exactly as sent. The private-network request is honoured even
  // though it is written "TRUE", and Vary names all three request headers the answer depends on.
  const auto preflight =
      fetch({.method = "OPTIONS",
             .path = "/no/such/path",
             .headers = {{"Origin", kAllowedOrigin},
                         {"Access-Control-Request-Method", "POST"},
                         {"Access-Control-Request-Headers", "x-custom, content-type"},
                         {"Access-Control-Request-Private-Network", "TRUE"}}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.Header("access-control-allow-origin"), kAllowedOrigin);
  EXPECT_EQ(preflight.Header("access-control-allow-methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(preflight.Header("access-control-allow-headers"), "x-custom, content-type");
  EXPECT_EQ(preflight.Header("access-control-max-age"), "600");
  EXPECT_EQ(preflight.Header("access-control-allow-private-network"), "true");
  EXPECT_EQ(preflight.Headers("vary"),
            (std::vector<std::string>{"Origin", "Access-Control-Request-Method",
                                      "Access-Control-Request-Headers"}));

  // A requested header name with a dot is not echoed. The agent sends its fixed list instead, and
  // since no private-network request was made, that answer header is absent.
  const auto oddHeaders = fetch(
      {.method = "OPTIONS",
       .path = "/v1/status",
       .headers = {{"Origin", kAllowedOrigin}, {"Access-Control-Request-Headers", "x.custom"}}});
  EXPECT_EQ(oddHeaders.Header("access-control-allow-headers"),
            "Accept, Authorization, Content-Type, X-KavroLab-Agent-Version, Cache-Control, Pragma");
  EXPECT_EQ(oddHeaders.Header("access-control-allow-private-network"), "");
}

TEST_P(ApiOverHttp, UnknownRoutesAndMethods) {
  // Routes are looked up by method and path together. A GET on a POST route and a DELETE on a GET
  // route both get 404 naming the method and path.
  expectEnvelope(fetch({.path = "/v1/session/local"}), 404, "AGENT_ENDPOINT_NOT_FOUND",
                 "Endpoint GET /v1/session/local tidak dikenal.");
  expectEnvelope(fetch({.method = "DELETE", .path = "/favicon.ico"}), 404,
                 "AGENT_ENDPOINT_NOT_FOUND", "Endpoint DELETE /favicon.ico tidak dikenal.");
}

TEST_P(ApiOverHttp, LocalSessionIsBoundToAnOrigin) {
  const auto issued = fetch(
      {.method = "POST", .path = "/v1/session/local", .headers = {{"Origin", kAllowedOrigin}}});
  ASSERT_EQ(issued.status, 200) << issued.body;
  const json::object body = json::parse(issued.body).as_object();
  EXPECT_EQ(body.at("mode").as_string(), "direct_local");
  EXPECT_FALSE(body.at("token").as_string().empty());
  EXPECT_EQ(issued.Header("access-control-allow-origin"), kAllowedOrigin);

  // Without an Origin header no local session is issued, and the plain session route answers 410.
  expectEnvelope(fetch({.method = "POST", .path = "/v1/session/local"}), 403,
                 "AGENT_ORIGIN_REQUIRED",
                 "Sesi Local Agent hanya dapat dibuat dari situs Kavro Lab.");
  expectEnvelope(fetch({.method = "POST", .path = "/v1/session"}), 410,
                 "AGENT_SESSION_MODE_UNSUPPORTED");
}

TEST_P(ApiOverHttp, BodiesAreReadWithTheRouteLimit) {
  const HttpRequest base{
      .method = "POST",
      .path = "/v1/session/local",
      .headers = {{"Origin", kAllowedOrigin}, {"Content-Type", "application/json"}}};
  HttpRequest exact = base;
  // "{}" plus 65,534 spaces is exactly 65,536 bytes and is accepted, while one byte more is
  // refused with 413. The route's limit therefore includes 65,536.
  exact.body = "{}" + std::string(65'536 - 2, ' ');
  EXPECT_EQ(fetch(exact).status, 200);

  HttpRequest tooLarge = base;
  tooLarge.body = exact.body + " ";
  expectEnvelope(fetch(tooLarge), 413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE",
                 "Paket source terlalu besar.");

  HttpRequest spaces = base;
  // A body of spaces only is accepted like an empty one.
  spaces.body = "   ";
  EXPECT_EQ(fetch(spaces).status, 200);

  HttpRequest broken = base;
  // A body that cannot be parsed gets a 400 whose step names the request stage and whose detail is
  // not empty.
  broken.body = "{";
  const auto refused = fetch(broken);
  expectEnvelope(refused, 400, "AGENT_REQUEST_INVALID", "Format JSON permintaan tidak valid.");
  const json::object envelope = json::parse(refused.body).as_object();
  EXPECT_EQ(envelope.at("step").as_string(), "preparing_request");
  EXPECT_FALSE(envelope.at("detail").as_string().empty());

  HttpRequest trailing = base;
  // Text after a complete leading JSON value is still accepted.
  trailing.body = "{} and then some text";
  EXPECT_EQ(fetch(trailing).status, 200);
}

TEST_P(ApiOverHttp, QuitNeedsTheControlToken) {
  // Both a missing header and a wrong token get the same 403, and the favicon probe afterwards
  // shows the agent did not stop.
  for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"X-KavroLab-Local-Control", "not-the-token"}}}) {
    const auto refused = fetch({.method = "POST", .path = "/v1/agent/quit", .headers = headers});
    expectEnvelope(refused, 403, "AGENT_CONTROL_FORBIDDEN", "Tidak diizinkan.");
  }
  EXPECT_EQ(fetch({.path = "/favicon.ico"}).status, 204) << "still serving";
}

// The name generator gives readable names such as ApiOverHttp.HostCheck/Http2, and the final
// return covers any value outside the three cases.
INSTANTIATE_TEST_SUITE_P(Wires, ApiOverHttp,
                         ::testing::Values(Wire::kHttp1, Wire::kHttps1, Wire::kHttp2),
                         [](const auto& info) {
                           switch (info.param) {
                             case Wire::kHttp1:
                               return std::string("Http1");
                             case Wire::kHttps1:
                               return std::string("Https1");
                             case Wire::kHttp2:
                               return std::string("Http2");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace kavrolab
