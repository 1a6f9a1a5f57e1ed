// The session and quit routes through the real API object, and the API's
// own life: control token, session key fallback, janitor, shutdown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api_fixture.hpp"
#include "base/time_format.hpp"
#include "handler_call.hpp"
#include "http/api.hpp"
#include "http/envelope.hpp"

namespace kavrolab::http {
namespace {

namespace bj = boost::json;
using apitest::ApiFixture;
using apitest::BodyJSON;
using apitest::Call;
using apitest::kAllowedOrigin;
using apitest::MakeRequest;

// Builds a POST to /v1/session/local; by default it adds the Origin the fixture allows, and
// withOrigin false leaves the header out to test the refusals.
server::Request sessionRequest(std::string body, bool withOrigin = true) {
  server::Request request = MakeRequest("POST", "/v1/session/local", {}, std::move(body));
  if (withOrigin) {
    request.headers.Add("Origin", std::string(kAllowedOrigin));
  }
  return request;
}

// Checks the status, then that the body is a JSON object whose error_code and message are strings
// equal to code and message; a failed ASSERT returns from this helper only, not from the calling
// test.
void expectError(const server::Response& response, int status, std::string_view code,
                 std::string_view message) {
  EXPECT_EQ(response.status, status);
  const bj::value body = BodyJSON(response);
  ASSERT_TRUE(body.is_object()) << response.body;
  EXPECT_EQ(apitest::Text(body.at("error_code")), code);
  EXPECT_EQ(apitest::Text(body.at("message")), message);
}

TEST(SessionLocal, EmptyBodyFromAllowedOriginIssuesA15MinuteTokenForThatOrigin) {
  ApiFixture f;
  const server::Response response = Call(f.api->Handler(), sessionRequest(""));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Origin"), kAllowedOrigin);
  const bj::object body = BodyJSON(response).as_object();
  // boost::json objects keep insertion order, so these checks fix the order in which the handler
  // writes the four members, not just that they are present.
  ASSERT_EQ(body.size(), 4U);
  auto it = body.begin();
  EXPECT_EQ((it++)->key(), "expires_at");
  EXPECT_EQ((it++)->key(), "mode");
  EXPECT_EQ((it++)->key(), "token");
  EXPECT_EQ((it++)->key(), "user_id");
  EXPECT_EQ(body.at("expires_at"), "2025-03-01T07:20:09Z");  // the fixture's clock + 900 s
  EXPECT_EQ(body.at("mode"), "direct_local");
  EXPECT_TRUE(body.at("user_id").is_null());
  const std::string token(body.at("token").as_string());
  // The token is bound to the Origin it was issued for: it verifies with kAllowedOrigin and fails
  // with the other allowed origin.
  EXPECT_TRUE(f.api->sessions().verify(token, kAllowedOrigin, f.clock.now()).ok());
  EXPECT_FALSE(f.api->sessions().verify(token, apitest::kOtherAllowedOrigin, f.clock.now()).ok());
}

TEST(SessionLocal, BodyIsReadWithThe64KiBLimitAndTypedMembers) {
  ApiFixture f;
  const server::Handler handler = f.api->Handler();
  std::string exact = R"({"client":"ide","protocol":2})";
  // Padding with spaces keeps the JSON valid while making the body exactly kSmallBodyLimit bytes
  // long, so the limit itself is accepted and one byte more gets 413.
  exact.resize(kSmallBodyLimit, ' ');
  EXPECT_EQ(Call(handler, sessionRequest(exact)).status, 200);
  expectError(Call(handler, sessionRequest(exact + " ")), 413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE",
              "Paket source terlalu besar.");
  // client must be a string, so a number is refused with the same 400 as broken JSON.
  expectError(Call(handler, sessionRequest(R"({"client":1})")), 400, "AGENT_REQUEST_INVALID",
              "Format JSON permintaan tidak valid.");
  // The body is read before the origin is looked at.
  expectError(Call(handler, sessionRequest("{", false)), 400, "AGENT_REQUEST_INVALID",
              "Format JSON permintaan tidak valid.");
}

TEST(SessionLocal, WithoutOriginIsRefused) {
  ApiFixture f;
  expectError(Call(f.api->Handler(), sessionRequest("{}", false)), 403, "AGENT_ORIGIN_REQUIRED",
              "Sesi Local Agent hanya dapat dibuat dari situs Kavro Lab.");
}

TEST(SessionLocal, GetIsAnUnknownEndpoint) {
  ApiFixture f;
  server::Request request = sessionRequest("");
  // Only the method changes; rows match on method as well as path, so this gets the
  // unknown-endpoint 404 rather than 405.
  request.method = "GET";
  expectError(Call(f.api->Handler(), std::move(request)), 404, "AGENT_ENDPOINT_NOT_FOUND",
              "Endpoint GET /v1/session/local tidak dikenal.");
}

TEST(SessionLocal, FallsBackToAnInMemoryKeyWhenTheKeyFileIsUnusable) {
  kavrolab::testing::TempDir dir;
  std::filesystem::create_directory(dir / "session.key");  // neither readable nor writable
  Deps deps;
  deps.Layout = base::ComputeLayout(dir.path());
  deps.Settings = apitest::TestSettings(deps.Layout);
  // Built from Deps instead of ApiFixture so the API uses this directory and its unusable key
  // file; construction must still succeed and issue tokens its own in-memory key verifies.
  const auto api = std::make_unique<API>(std::move(deps));
  const server::Response response = Call(api->Handler(), sessionRequest(""));
  ASSERT_EQ(response.status, 200);
  const std::string token(BodyJSON(response).at("token").as_string());
  EXPECT_TRUE(api->sessions().verify(token, kAllowedOrigin, api->now()).ok());
}

TEST(SessionSigned, IsGoneWhateverTheRequestHolds) {
  ApiFixture f;
  // The 410 comes before any body is read: empty, broken and well-formed bodies all get it.
  for (const std::string body : {"", "{", R"({"token":"x"})"}) {
    server::Request request = MakeRequest("POST", "/v1/session", {}, body);
    expectError(Call(f.api->Handler(), std::move(request)), 410, "AGENT_SESSION_MODE_UNSUPPORTED",
                "Mode sesi bertanda tangan server tidak dipakai lagi; gunakan sesi lokal.");
  }
}

// --- quit -------------------------------------------------------------------

server::Request quitRequest(std::string_view token) {
  // Sends token in the kControlHeader field; an empty token still sends the header, with an empty
  // value.
  return MakeRequest("POST", "/v1/agent/quit", {{std::string(kControlHeader), std::string(token)}});
}

TEST(Quit, RefusesWrongTokensAndWebPagesThenStopsOnceForTheRightOne) {
  // calls and quitted live outside the block so the count can be read after the fixture, and the
  // API with it, is destroyed.
  std::atomic<int> calls{0};
  std::promise<void> quitted;
  {
    ApiFixture f;
    f.api->SetOnQuit([&] {
      // set_value throws if called twice, so only the first quit sets the promise; calls still
      // counts any later one.
      if (++calls == 1) {
        quitted.set_value();
      }
    });
    const server::Handler handler = f.api->Handler();
    const std::string token = ReadControlToken(f.layout);
    ASSERT_EQ(token.size(), 32U);

    server::Request fromPage = quitRequest(token);
    fromPage.headers.Add("Origin", std::string(kAllowedOrigin));
    // Refused: empty token, one character too many, one too few, no header at all, and the right
    // token sent with an Origin, which marks a request from a web page.
    for (server::Request refused :
         {quitRequest(""), quitRequest(token + "x"), quitRequest(token.substr(1)),
          MakeRequest("POST", "/v1/agent/quit"), fromPage}) {
      expectError(Call(handler, std::move(refused)), 403, "AGENT_CONTROL_FORBIDDEN",
                  "Tidak diizinkan.");
    }

    const server::Response accepted = Call(handler, quitRequest(token));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, "{\"stopping\":true}\n");
    // The test waits up to 10 s for OnQuit instead of expecting it to have run by the time the
    // answer arrives.
    EXPECT_EQ(quitted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Read after the fixture is destroyed, so tearing down the API must not run OnQuit again.
  EXPECT_EQ(calls.load(), 1);
}

TEST(Quit, TokenOfAnEarlierRunIsRefused) {
  kavrolab::testing::TempDir dir;
  auto makeDeps = [&] {
    Deps deps;
    deps.Layout = base::ComputeLayout(dir.path());
    deps.Settings = apitest::TestSettings(deps.Layout);
    return deps;
  };
  std::string earlier;
  {
    // Each API construction writes a new control token into the layout's file, so the value read
    // here belongs to the first run.
    const auto first = std::make_unique<API>(makeDeps());
    earlier = ReadControlToken(base::ComputeLayout(dir.path()));
  }
  const auto second = std::make_unique<API>(makeDeps());
  const std::string current = ReadControlToken(base::ComputeLayout(dir.path()));
  EXPECT_NE(earlier, current);
  // The second run replaced the file, so the first run's token no longer matches.
  EXPECT_EQ(Call(second->Handler(), quitRequest(earlier)).status, 403);
  // Without OnQuit the request is still accepted; nothing else happens.
  EXPECT_EQ(Call(second->Handler(), quitRequest(current)).status, 200);
}

// --- life of the API ---------------------------------------------------------

TEST(Janitor, PurgesAtOnceThenEveryIntervalUntilShutdown) {
  std::atomic<int> purges{0};
  std::promise<void> thirdPurge;
  Deps deps;
  // A 1 ms interval lets three purges happen within the wait; reaching the third shows the janitor
  // repeats after its start-up purge.
  deps.Janitor.interval = std::chrono::milliseconds(1);
  deps.Janitor.purge = [&] {
    if (++purges == 3) {
      thirdPurge.set_value();
    }
  };
  ApiFixture f(std::move(deps));
  EXPECT_EQ(thirdPurge.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // stopping stays false while the janitor runs and turns true only through Shutdown.
  EXPECT_FALSE(f.api->stopping());
  f.api->Shutdown();  // joins the janitor: no purge runs after this
  EXPECT_TRUE(f.api->stopping());
  const int after = purges.load();
  // A second Shutdown must neither fail nor let any further purge run.
  f.api->Shutdown();
  EXPECT_EQ(purges.load(), after);
  // Requests are still answered until the server stops.
  EXPECT_EQ(Call(f.api->Handler(), MakeRequest("GET", "/favicon.ico")).status, 204);
}

TEST(Janitor, HourlyJanitorPurgesOnceAndShutdownDoesNotWaitForTheHour) {
  std::promise<void> firstPurge;
  Deps deps;
  // With the interval left at its Deps default, only the start-up purge can be awaited; the test
  // finishes only if Shutdown returns without waiting out that interval.
  deps.Janitor.purge = [&] { firstPurge.set_value(); };
  ApiFixture f(std::move(deps));
  EXPECT_EQ(firstPurge.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  f.api->Shutdown();
}

}  // namespace
}  // namespace kavrolab::http
