// The path matcher and the route table.
#include <gtest/gtest.h>

#include "api/routes.hpp"
#include "api_fixture.hpp"
#include "handler_call.hpp"

namespace kavrolab::api {
namespace {

using apitest::ApiFixture;
using apitest::BodyJSON;
using apitest::Call;
using apitest::MakeRequest;

// A want of nullopt means the path must not match; otherwise it holds the captured segments in the
// order of the pattern's placeholders.
struct MatchCase {
  std::string_view pattern;
  std::string_view path;
  std::optional<PathParams> want;
};

// Slashes at either end of a path are ignored, so "//v1/status//" matches, but an empty segment in
// the middle does not ("/v1//status"). Comparison is case-sensitive. Each "{}" captures exactly
// one non-empty segment, taken as written: "op 1" keeps its space, and a literal "{}" in the path
// is captured as text. For "/v1/builds/{}", "/v1/builds//" fails because, once the end slashes are
// dropped, no segment is left for the placeholder.
TEST(Match, Table) {
  const MatchCase cases[] = {
      {"/v1/status", "/v1/status", PathParams{}},
      {"/v1/status", "/v1/status/", PathParams{}},
      {"/v1/status", "//v1/status//", PathParams{}},
      {"/v1/status", "/v1//status", std::nullopt},
      {"/v1/status", "/V1/status", std::nullopt},
      {"/v1/status", "/v1/status/x", std::nullopt},
      {"/", "/", PathParams{}},
      {"/", "//", PathParams{}},
      {"/", "", PathParams{}},
      {"/", "/x", std::nullopt},
      {"/v1/builds/{}", "/v1/builds/b-1", PathParams{"b-1"}},
      {"/v1/builds/{}", "/v1/builds/b-1/", PathParams{"b-1"}},
      {"/v1/builds/{}", "/v1/builds/", std::nullopt},
      {"/v1/builds/{}", "/v1/builds//", std::nullopt},
      {"/v1/builds/{}", "/v1/builds/a/b", std::nullopt},
      {"/v1/builds/{}", "/v1/builds/{}", PathParams{"{}"}},
      {"/v1/builds/{}/flash", "/v1/builds//flash", std::nullopt},
      {"/v1/builds/{}/flash", "/v1/builds/a/cancel", std::nullopt},
      {"/v1/toolchain/operations/{}/cancel", "///v1/toolchain/operations/op 1/cancel///",
       PathParams{"op 1"}},
      {"/a/{}/b/{}", "/a/1/b/2", PathParams{"1", "2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

// One expected row of the route table: its method and pattern, whether it needs a session, and
// whether a handler is already attached.
struct RowWant {
  std::string_view method;
  std::string_view pattern;
  bool auth;
  bool served;  // has its handler already
};

// The test compares rows by position because matching follows table order. The size check comes
// first, so an added or missing route stops the test before any row is compared. A handler counts
// as present when it converts to true.
TEST(RouteTable, AllRoutesInMatchingOrder) {
  const RowWant want[] = {
      {"GET", "/v1/status", false, true},
      {"POST", "/v1/session/local", false, true},
      {"POST", "/v1/session", false, true},
      {"POST", "/v1/repair", true, false},
      {"POST", "/v1/toolchain/install", true, false},
      {"GET", "/v1/toolchain/operations/{}", true, false},
      {"POST", "/v1/toolchain/operations/{}/cancel", true, false},
      {"GET", "/v1/ports", true, false},
      {"GET", "/v1/ports/diagnostics", true, false},
      {"GET", "/v1/ports/ownership", true, false},
      {"GET", "/v1/boards/details", true, false},
      {"POST", "/v1/libraries/preflight", true, false},
      {"POST", "/v1/libraries/repair", true, false},
      {"POST", "/v1/builds/direct", true, false},
      {"GET", "/v1/builds/{}", true, false},
      {"POST", "/v1/builds/{}/flash", true, false},
      {"POST", "/v1/builds/{}/cancel", true, false},
      {"GET", "/v1/board-manager/boards/installed", true, false},
      {"GET", "/v1/board-manager/cores", true, false},
      {"POST", "/v1/board-manager/runtime-status", true, false},
      {"POST", "/v1/board-manager/cores/install", true, false},
      {"GET", "/v1/board-manager/operations/{}", true, false},
      {"POST", "/v1/board-manager/operations/{}/cancel", true, false},
      {"POST", "/v1/agent/quit", false, true},
      {"GET", "/", false, true},
      {"GET", "/favicon.ico", false, true},
  };
  ApiFixture f;
  const std::vector<route> rows = f.api->routes();
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].method, want[i].method) << i;
    EXPECT_EQ(rows[i].pattern, want[i].pattern) << i;
    EXPECT_EQ(rows[i].auth, want[i].auth) << i;
    EXPECT_EQ(static_cast<bool>(rows[i].handler), want[i].served) << i;
  }
}

// Such requests carry no Authorization header, yet they still get 404 with
// AGENT_ENDPOINT_NOT_FOUND, not an auth error. The message names the method and path as sent, e.g.
// "Endpoint GET /v1/builds/x tidak dikenal.".
TEST(RouteTable, RoutesWithoutHandlerAnswerLikeUnknownPaths) {
  ApiFixture f;
  const server::Handler handler = f.api->Handler();
  // A protected row without handler is not matched, so no session is asked.
  const std::pair<std::string, std::string> unserved[] = {{"GET", "/v1/ports"},
                                                          {"GET", "/v1/builds/x"}};
  for (const auto& [method, path] : unserved) {
    const server::Response response = Call(handler, MakeRequest(method, path));
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(BodyJSON(response).at("error_code"), "AGENT_ENDPOINT_NOT_FOUND");
    EXPECT_EQ(apitest::Text(BodyJSON(response).at("message")),
              "Endpoint " + method + " " + path + " tidak dikenal.");
  }
}

// RunningAgent uses this same 204 answer as its readiness probe.
TEST(RouteTable, FaviconIsNoContent) {
  ApiFixture f;
  const server::Response response = Call(f.api->Handler(), MakeRequest("GET", "/favicon.ico"));
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace kavrolab::api
