// The path matcher and the route table.
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "handler_call.hpp"
#include "http/route_table.hpp"

namespace kavrolab::http {
namespace {

using apitest::ApiFixture;
using apitest::BodyJSON;
using apitest::Call;
using apitest::MakeRequest;

// One row of the matcher table: want holds the captured parameters in order, or nullopt when the
// path must not match the pattern at all.
struct MatchCase {
  std::string_view pattern;
  std::string_view path;
  std::optional<PathParams> want;
};

// The cases pin the matcher's rules: extra slashes at either end of the path are ignored, but an
// empty segment inside it is not; segments compare case-sensitively; an empty path matches "/";
// and each "{}" takes exactly one non-empty segment, captured as written, even a literal "{}" or
// one holding a space.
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
  // The pattern and path are streamed with each failure, so a broken row names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(match(c.pattern, c.path), c.want) << c.pattern << " vs " << c.path;
  }
}

// Expected values for one row of kRouteTable, compared field by field at the same index.
struct RowWant {
  std::string_view method;
  std::string_view pattern;
  bool session;
  std::int64_t bodyLimit;
  bool quiet;
  bool servedHere;  // bound by the HTTP layer itself; the rest by their subsystems
};

// Rows are compared by index, so this test also fixes the order in which rows are tried; adding,
// removing or moving a row means editing this list in step.
TEST(RouteTable, AllRoutesInMatchingOrder) {
  // kNone is the bodyLimit expected of rows given no limit; the other limits are written as byte
  // counts, e.g. 16 * 1024 * 1024 for direct builds.
  constexpr std::int64_t kNone = 0;
  constexpr std::int64_t k64K = 64 * 1024;
  const RowWant want[] = {
      {"GET", "/v1/status", false, kNone, false, false},
      {"POST", "/v1/session/local", false, k64K, false, true},
      {"POST", "/v1/session", false, kNone, false, true},
      {"POST", "/v1/repair", true, kNone, false, false},
      {"POST", "/v1/toolchain/install", true, k64K, false, false},
      {"GET", "/v1/toolchain/operations/{}", true, kNone, true, false},
      {"POST", "/v1/toolchain/operations/{}/cancel", true, kNone, true, false},
      {"GET", "/v1/ports", true, kNone, false, false},
      {"GET", "/v1/ports/diagnostics", true, kNone, false, false},
      {"GET", "/v1/ports/ownership", true, kNone, false, false},
      {"GET", "/v1/boards/details", true, kNone, false, false},
      {"POST", "/v1/libraries/preflight", true, 1024 * 1024, false, false},
      {"POST", "/v1/libraries/repair", true, k64K, false, false},
      {"POST", "/v1/builds/direct", true, 16 * 1024 * 1024, false, false},
      {"GET", "/v1/builds/{}", true, kNone, true, false},
      {"POST", "/v1/builds/{}/flash", true, k64K, false, false},
      {"POST", "/v1/builds/{}/cancel", true, kNone, false, false},
      {"GET", "/v1/board-manager/boards/installed", true, kNone, false, false},
      {"GET", "/v1/board-manager/cores", true, kNone, false, false},
      {"POST", "/v1/board-manager/runtime-status", true, 256 * 1024, false, false},
      {"POST", "/v1/board-manager/cores/install", true, k64K, false, false},
      {"GET", "/v1/board-manager/operations/{}", true, kNone, true, false},
      {"POST", "/v1/board-manager/operations/{}/cancel", true, kNone, true, false},
      {"POST", "/v1/agent/quit", false, kNone, false, true},
      {"GET", "/", false, kNone, false, false},
      {"GET", "/favicon.ico", false, kNone, false, true},
  };
  ApiFixture f;
  // Checking the size first keeps the indexed loop below from reading past the end of want.
  ASSERT_EQ(kRouteTable.size(), std::size(want));
  for (std::size_t i = 0; i < kRouteTable.size(); ++i) {
    const Route& row = kRouteTable[i];
    EXPECT_EQ(row.method, want[i].method) << i;
    EXPECT_EQ(row.pattern, want[i].pattern) << i;
    EXPECT_EQ(row.session, want[i].session) << i;
    EXPECT_EQ(row.bodyLimit, want[i].bodyLimit) << i;
    EXPECT_EQ(row.quiet, want[i].quiet) << i;
    // Bound is asked of the API the fixture built, so servedHere records which rows that API has
    // bound by the time its construction ends.
    EXPECT_EQ(f.api->routes().Bound(row.id), want[i].servedHere) << i;
  }
}

// Bind throws std::logic_error both for a row already bound and for a RouteId the table has no row
// for; a bound row is then found only by its own method and pattern.
TEST(RouteTable, BindingARowTwiceOrOneTheTableLacksIsAWiringMistake) {
  ApiFixture f;
  const auto ok = [](server::Response&, const server::Request&, const PathParams&) {
    return base::Ok();
  };
  // The fixture's API has already bound kQuit, so this second Bind is the duplicate.
  EXPECT_THROW(f.api->routes().Bind(RouteId::kQuit, ok), std::logic_error);
  constexpr Route kOneRow[] = {{RouteId::kStatus, "GET", "/only", false, kNoBody, false}};
  // A table of one row, so kHome, which kRouteTable does have, is the id this table lacks.
  Routes small(kOneRow);
  EXPECT_THROW(small.Bind(RouteId::kHome, ok), std::logic_error);
  small.Bind(RouteId::kStatus, ok);
  EXPECT_TRUE(small.Find("GET", "/only").has_value());
  EXPECT_FALSE(small.Find("POST", "/only").has_value());
}

TEST(RouteTable, RoutesWithoutHandlerAnswerLikeUnknownPaths) {
  ApiFixture f;
  const server::Handler handler = f.api->Handler();
  // A protected row without handler is not matched, so no session is asked.
  const std::pair<std::string, std::string> unserved[] = {{"GET", "/v1/ports"},
                                                          {"GET", "/v1/builds/x"}};
  // Each path is matched by a real table row whose handler is unbound, yet the answer is the same
  // 404 envelope and message an unknown path gets.
  for (const auto& [method, path] : unserved) {
    const server::Response response = Call(handler, MakeRequest(method, path));
    EXPECT_EQ(response.status, 404) << path;
    EXPECT_EQ(BodyJSON(response).at("error_code"), "AGENT_ENDPOINT_NOT_FOUND");
    EXPECT_EQ(apitest::Text(BodyJSON(response).at("message")),
              "Endpoint " + method + " " + path + " tidak dikenal.");
  }
}

TEST(RouteTable, FaviconIsNoContent) {
  ApiFixture f;
  // The favicon row needs no session, so this request carries neither token nor Origin and still
  // gets 204.
  const server::Response response = Call(f.api->Handler(), MakeRequest("GET", "/favicon.ico"));
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
}

}  // namespace
}  // namespace kavrolab::http
