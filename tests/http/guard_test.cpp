// The request guard: host, origin and CORS, routing, sessions, handler
// errors and exceptions, pooled handlers; and its small rules (host names,
// requested CORS headers, quiet requests, duration text).
#include "http/guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <latch>
#include <stdexcept>

#include "api_fixture.hpp"
#include "handler_call.hpp"
#include "http/envelope.hpp"

namespace kavrolab::http {
namespace {

namespace bj = boost::json;
using apitest::BodyJSON;
using apitest::Call;
using apitest::HeaderValues;
using apitest::kAllowedOrigin;
using apitest::kOtherAllowedOrigin;
using apitest::MakeRequest;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::SettableClock;

TEST(AllowedHost, Table) {
  const std::pair<std::string_view, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:8991", true},
      {"localhost", true},
      {"LOCALHOST:8991", true},
      {"[::1]:8991", true},
      {"[::1]", true},
      {"::1", true},
      {"localhost:", true},
      {"[LocalHost]:1", true},
      {"example.test", false},
      {"example.test:8991", false},
      {"127.0.0.2:8991", false},
      {"", false},
      {"[]", false},
      {"localhost.:8991", false},
      {"127.0.0.1:8991:1", false},
      {"[::1]x:8991", false},
      {"evil[localhost]:1", false},
      {"::1:8991", false},  // not host:port (too many colons) and not "::1" itself
  };
  for (const auto& [host, want] : cases) {
    EXPECT_EQ(allowedHost(host), want) << host;
  }
}

// The requested header list is echoed only when it is 1 to 512 bytes of letters, digits, '-', '_',
// commas and spaces. Anything else, such as "x.y", a tab, CR/LF or non-ASCII bytes, falls back to
// the default list.
TEST(CORSAllowedHeaders, EchoesOnlyPlainListsUpTo512Bytes) {
  EXPECT_EQ(corsAllowedHeaders("x-custom, content-type"), "x-custom, content-type");
  EXPECT_EQ(corsAllowedHeaders("Authorization,X_Y-9"), "Authorization,X_Y-9");
  const std::string longest(512, 'a');
  EXPECT_EQ(corsAllowedHeaders(longest), longest);
  for (const std::string& bad :
       {std::string(), std::string(513, 'a'), std::string("x:y"), std::string("x.y"),
        std::string("x\ty"), std::string("a\r\nSet-Cookie: x"), std::string("\xc3\xa9")}) {
    EXPECT_EQ(corsAllowedHeaders(bad), kCORSDefaultAllowedHeaders) << bad;
  }
}

// Durations are rounded half-up to whole milliseconds, so 499 µs gives "0s" and 500 µs gives
// "1ms". Below a second the text is in ms, and 999.5 ms rounds up to "1s". From one second on,
// seconds carry up to three decimals with trailing zeros dropped. Minutes and hours are added
// above that, and hours are never folded further: 90000 s is "25h0m0s".
TEST(FormatDuration, Table) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const std::pair<nanoseconds, std::string_view> cases[] = {
      {nanoseconds(0), "0s"},
      {microseconds(499), "0s"},
      {microseconds(500), "1ms"},
      {milliseconds(12), "12ms"},
      {microseconds(999'499), "999ms"},
      {microseconds(999'500), "1s"},
      {milliseconds(1'204), "1.204s"},
      {milliseconds(1'200), "1.2s"},
      {milliseconds(1'010), "1.01s"},
      {milliseconds(59'999), "59.999s"},
      {seconds(60), "1m0s"},
      {milliseconds(123'500), "2m3.5s"},
      {seconds(3'600), "1h0m0s"},
      {milliseconds(3'661'001), "1h1m1.001s"},
      {seconds(90'000), "25h0m0s"},
  };
  for (const auto& [elapsed, want] : cases) {
    EXPECT_EQ(formatDuration(elapsed), want) << elapsed.count();
  }
}

// --- the guard over a table of test routes -------------------------------

// Test rows under the names of real routes.
constexpr Route kGuardTable[] = {
    {RouteId::kStatus, "GET", "/open", false, kNoBody, false},
    {RouteId::kBuildGet, "GET", "/items/{}", false, kNoBody, false},
    {RouteId::kSessionLocal, "POST", "/post-only", false, kNoBody, false},
    {RouteId::kRepair, "POST", "/protected", true, kNoBody, false},
    {RouteId::kPorts, "GET", "/unserved", false, kNoBody, false},
    {RouteId::kBoardDetails, "GET", "/fail", false, kNoBody, false},
    {RouteId::kCores, "GET", "/boom", false, kNoBody, false},
    {RouteId::kInstalledBoards, "GET", "/boom-int", false, kNoBody, false},
    {RouteId::kHome, "GET", "/block", false, kNoBody, false},
};

// Each test gets a fresh data folder, session store, route table and a pool of at most 4 workers
// with a 30 s idle time.
class GuardTest : public ::testing::Test {
 protected:
  GuardTest()
      : layout_(base::ComputeLayout(dir_.path())),
        settings_(apitest::TestSettings(layout_)),
        sessions_(std::string(kSessionKeyBytes, 'k')),
        routes_(kGuardTable) {
    // Routes are bound in the constructor so they are ready before SetUp builds the guard over
    // them.
    bindTestRoutes();
  }

  void SetUp() override { handler_ = makeGuard(&pool_); }

  // The guard lives in a shared_ptr captured by the returned handler, so it lasts as long as any
  // copy of the handler. It uses the settable clock, so session expiry follows clock_.
  server::Handler makeGuard(WorkerPool* pool) {
    auto guard = std::make_shared<Guard>(GuardOptions{settings_.get(), &sessions_, &routes_, pool,
                                                      base::HomeMask("/home/ana"), clock_.clock()});
    return [guard](std::shared_ptr<const server::Request> request, server::Respond respond) {
      guard->Serve(std::move(request), std::move(respond));
    };
  }

  void bindTestRoutes() {
    // Path parameters are echoed as a JSON array, letting tests see what route matching captured.
    auto ok = [](server::Response& response, const server::Request&, const PathParams& params) {
      bj::array got(params.begin(), params.end());
      writeJSON(response, 200, bj::object{{"params", got}});
      return base::Ok();
    };
    // The header is set before the error is returned, so a test can show that the guard drops
    // handler headers when writing an error.
    auto failing = [](server::Response& response, const server::Request&,
                      const PathParams&) -> base::Status {
      response.headers.Set("X-Partial", "1");
      return base::Error::Answer(409, "TC_BUSY", "Sibuk.");
    };
    auto throwing = [](server::Response& response, const server::Request&,
                       const PathParams&) -> base::Status {
      response.headers.Set("X-Partial", "1");
      throw std::runtime_error("kaboom");
    };
    // This throws an int rather than a std::exception, to cover exceptions of any type.
    auto throwingInt = [](server::Response&, const server::Request&,
                          const PathParams&) -> base::Status { throw 42; };
    // The handler waits on release_ until a test counts it down. Because it is bound kPooled, only
    // a worker thread is held while it waits.
    auto blocking = [this](server::Response& response, const server::Request&, const PathParams&) {
      release_.wait();
      writeJSON(response, 200, bj::object{{"blocked", true}});
      return base::Ok();
    };
    using enum Execution;
    routes_.Bind(RouteId::kStatus, ok, kInline);
    routes_.Bind(RouteId::kBuildGet, ok, kPooled);
    routes_.Bind(RouteId::kSessionLocal, ok, kInline);
    routes_.Bind(RouteId::kRepair, ok, kPooled);
    // kPorts ("/unserved") stays unbound.
    routes_.Bind(RouteId::kBoardDetails, failing, kPooled);
    routes_.Bind(RouteId::kCores, throwing, kPooled);
    routes_.Bind(RouteId::kInstalledBoards, throwingInt, kInline);
    routes_.Bind(RouteId::kHome, blocking, kPooled);
  }

  server::Response call(server::Request request) { return Call(handler_, std::move(request)); }

  // The token is issued straight from the session store at the clock's current time. If issuing
  // fails, an empty string is returned so the test goes on with a token that will be refused.
  std::string token(std::string_view origin) {
    auto issued = sessions_.issue(origin, clock_.now());
    EXPECT_TRUE(issued.ok());
    return issued.ok() ? issued->token : std::string();
  }

  static void expectError(const server::Response& response, int status, std::string_view code) {
    EXPECT_EQ(response.status, status);
    const bj::value body = BodyJSON(response);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(apitest::Text(body.at("error_code")), code);
  }

  // A response without CORS has no header starting with "Access-Control-" and no Vary.
  static void expectNoCORS(const server::Response& response) {
    for (const auto& [name, value] : response.headers.fields()) {
      EXPECT_FALSE(name.starts_with("Access-Control-")) << name;
      EXPECT_NE(name, "Vary");
    }
  }

  kavrolab::testing::TempDir dir_;
  base::Layout layout_;
  std::shared_ptr<settings::Settings> settings_;
  Sessions sessions_;
  SettableClock clock_;
  Routes routes_;
  std::latch release_{1};
  // The options are the worker bound and the idle time, as the WorkerPool tests at the end of this
  // file use them.
  WorkerPool pool_{WorkerPool::Options{4, std::chrono::milliseconds(30'000)}};
  server::Handler handler_;
};

// The host is checked before the origin and the method, so even a preflight from a foreign origin
// gets 421 with no CORS headers. The second loop shows that case-insensitive and bracketed IPv6
// loopback hosts pass.
TEST_F(GuardTest, ForeignHostIsRefusedBeforeAnythingElse) {
  for (const std::string method : {"GET", "OPTIONS"}) {
    server::Request request = MakeRequest(method, "/open", {{"Origin", "https://evil.test"}});
    request.host = "example.test:8991";
    const server::Response response = call(std::move(request));
    expectError(response, 421, "AGENT_HOST_FORBIDDEN");
    EXPECT_EQ(BodyJSON(response).at("message"), "Host tidak diizinkan.");
    expectNoCORS(response);
  }
  for (const std::string host : {"LOCALHOST:8991", "[::1]:8991"}) {
    server::Request request = MakeRequest("GET", "/open");
    request.host = host;
    EXPECT_EQ(call(std::move(request)).status, 200) << host;
  }
}

// A disallowed origin gets 403 without CORS for every method, preflight included.
TEST_F(GuardTest, DisallowedOriginIsRefusedWithoutCORSForAnyMethod) {
  for (const std::string method : {"GET", "OPTIONS", "POST"}) {
    const server::Response response =
        call(MakeRequest(method, "/open", {{"Origin", "https://evil.test"}}));
    expectError(response, 403, "AGENT_ORIGIN_FORBIDDEN");
    EXPECT_EQ(BodyJSON(response).at("message"),
              "Situs ini tidak diizinkan memakai Kavro Lab Local Agent.");
    expectNoCORS(response);
  }
}

// An OPTIONS without Origin is answered 204 with an empty body even for an unknown path, so
// preflights are handled before routing.
TEST_F(GuardTest, PreflightWithoutOriginIsBareNoContent) {
  const server::Response response = call(MakeRequest("OPTIONS", "/nowhere"));
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  expectNoCORS(response);
}

// A preflight from an allowed origin is answered for any path. A trailing slash on the origin is
// still accepted and echoed back as sent. "TRUE" for private network access counts as asking, and
// Vary lists the three request headers in this order.
TEST_F(GuardTest, PreflightFromAllowedOriginAnswersCORSForAnyPath) {
  const std::string origin = std::string(kAllowedOrigin) + "/";  // echoed exactly as sent
  const server::Response response =
      call(MakeRequest("OPTIONS", "/nowhere",
                       {{"Origin", origin},
                        {"Access-Control-Request-Method", "POST"},
                        {"Access-Control-Request-Headers", "x-custom, content-type"},
                        {"Access-Control-Request-Private-Network", "TRUE"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Headers"), "x-custom, content-type");
  EXPECT_EQ(response.headers.Get("Access-Control-Max-Age"), "600");
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Private-Network"), "true");
  EXPECT_THAT(HeaderValues(response, "Vary"), ElementsAre("Origin", "Access-Control-Request-Method",
                                                          "Access-Control-Request-Headers"));
}

// A requested header list with a dot falls back to the default list. Private network access is
// granted only for the value "true" in any case, so "yes" leaves the header out.
TEST_F(GuardTest, PreflightFallsBackToDefaultHeadersAndOmitsPrivateNetworkUnlessAsked) {
  const server::Response response =
      call(MakeRequest("OPTIONS", "/open",
                       {{"Origin", std::string(kAllowedOrigin)},
                        {"Access-Control-Request-Headers", "x.custom"},
                        {"Access-Control-Request-Private-Network", "yes"}}));
  EXPECT_EQ(response.status, 204);
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Headers"), kCORSDefaultAllowedHeaders);
  EXPECT_FALSE(response.headers.Has("Access-Control-Allow-Private-Network"));
}

// An unknown path, a known path with another method, and a row with no bound handler all give the
// same 404. The message quotes the method and path exactly as requested.
TEST_F(GuardTest, UnknownPathOrOtherMethodIsNotFoundNamingMethodAndPath) {
  const std::pair<std::string, std::string> cases[] = {{"GET", "/nowhere"},
                                                       {"GET", "/post-only"},
                                                       {"POST", "/open"},
                                                       {"GET", "/unserved"},
                                                       {"DELETE", "/open"}};
  for (const auto& [method, path] : cases) {
    const server::Response response = call(MakeRequest(method, path));
    expectError(response, 404, "AGENT_ENDPOINT_NOT_FOUND");
    EXPECT_EQ(apitest::Text(BodyJSON(response).at("message")),
              "Endpoint " + method + " " + path + " tidak dikenal.");
  }
}

// Without an Origin header the response carries no CORS at all. With an allowed origin it echoes
// that origin and adds Vary: Origin only.
TEST_F(GuardTest, OpenRouteWithoutOriginHasNoCORSAndWithOriginHasThem) {
  server::Response plain = call(MakeRequest("GET", "/items/a%20b"));
  EXPECT_EQ(plain.status, 200);
  expectNoCORS(plain);

  server::Response cors =
      call(MakeRequest("GET", "/items/x", {{"Origin", std::string(kAllowedOrigin)}}));
  EXPECT_EQ(cors.status, 200);
  EXPECT_EQ(BodyJSON(cors).at("params"), bj::array({"x"}));
  EXPECT_EQ(cors.headers.Get("Access-Control-Allow-Origin"), kAllowedOrigin);
  EXPECT_THAT(HeaderValues(cors, "Vary"), ElementsAre("Origin"));
}

// Refused cases: no Authorization, an empty or garbage token, a lowercase "bearer" scheme, a token
// issued to another allowed origin, and a valid token sent without any Origin header. Each gives
// 401 with the session message.
TEST_F(GuardTest, ProtectedRouteRefusesMissingMalformedForeignAndOriginlessTokens) {
  const std::string origin(kAllowedOrigin);
  const std::string good = token(origin);
  const std::string foreign = token(kOtherAllowedOrigin);
  const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
      {{"Origin", origin}},
      {{"Origin", origin}, {"Authorization", "Bearer "}},
      {{"Origin", origin}, {"Authorization", "Bearer garbage"}},
      {{"Origin", origin}, {"Authorization", "bearer " + good}},
      {{"Origin", origin}, {"Authorization", "Bearer " + foreign}},
      {{"Authorization", "Bearer " + good}},
  };
  for (const auto& headers : refused) {
    server::Request request = MakeRequest("POST", "/protected");
    for (const auto& [name, value] : headers) {
      request.headers.Add(name, value);
    }
    const server::Response response = call(std::move(request));
    expectError(response, 401, "AGENT_SESSION_INVALID");
    EXPECT_EQ(BodyJSON(response).at("message"),
              "Sesi Local Agent tidak valid atau kedaluwarsa. Muat ulang halaman.");
  }
}

// Spaces and tabs around the token are trimmed, the origin is compared without regard to case, and
// a value with no scheme is taken whole as the token.
TEST_F(GuardTest, ProtectedRouteAcceptsTrimmedTokenFromSameOriginInAnyCase) {
  const std::string good = token(kAllowedOrigin);
  std::string upper(kAllowedOrigin);
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const auto& [origin, authorization] : std::vector<std::pair<std::string, std::string>>{
           {std::string(kAllowedOrigin), "Bearer " + good},
           {std::string(kAllowedOrigin), "Bearer  " + good + " \t"},
           {upper, "Bearer " + good},
           {std::string(kAllowedOrigin), good},  // no scheme: the whole value is the token
       }) {
    const server::Response response = call(
        MakeRequest("POST", "/protected", {{"Origin", origin}, {"Authorization", authorization}}));
    EXPECT_EQ(response.status, 200) << origin << " " << authorization;
  }
}

// With expiry at 900 s after issue, 920 s lies inside the 30-second grace and is accepted, while
// 940 s lies past it and is refused.
TEST_F(GuardTest, SessionIsAcceptedUpTo30SecondsAfterExpiry) {
  const std::string good = token(kAllowedOrigin);
  auto post = [&] {
    return call(MakeRequest(
                    "POST", "/protected",
                    {{"Origin", std::string(kAllowedOrigin)}, {"Authorization", "Bearer " + good}}))
        .status;
  };
  clock_.advance(seconds(900 + 20));
  EXPECT_EQ(post(), 200);
  clock_.advance(seconds(20));
  EXPECT_EQ(post(), 401);
}

// A handler error becomes the error envelope. The guard's CORS header survives, but the X-Partial
// header the handler set does not.
TEST_F(GuardTest, HandlerErrorIsWrittenAsEnvelopeKeepingOnlyGuardHeaders) {
  const server::Response response =
      call(MakeRequest("GET", "/fail", {{"Origin", std::string(kAllowedOrigin)}}));
  expectError(response, 409, "TC_BUSY");
  EXPECT_EQ(response.headers.Get("Access-Control-Allow-Origin"), kAllowedOrigin);
  EXPECT_FALSE(response.headers.Has("X-Partial"));
}

// A std::exception and an int both become 500 with the generic message, with the guard's CORS
// header kept and the handler's header dropped. The final plain request shows the guard still
// serving afterwards.
TEST_F(GuardTest, ExceptionBecomesInternalErrorAndTheGuardKeepsServing) {
  for (const std::string path : {"/boom", "/boom-int"}) {
    const server::Response response =
        call(MakeRequest("GET", path, {{"Origin", std::string(kAllowedOrigin)}}));
    expectError(response, 500, "AGENT_INTERNAL_ERROR");
    EXPECT_EQ(BodyJSON(response).at("message"), "Terjadi kesalahan pada Local Agent.");
    EXPECT_EQ(response.headers.Get("Access-Control-Allow-Origin"), kAllowedOrigin);
    EXPECT_FALSE(response.headers.Has("X-Partial"));
  }
  EXPECT_EQ(call(MakeRequest("GET", "/open")).status, 200);
}

// Start runs the request without waiting for it. While /block holds one worker, a second pooled
// route and an inline route both answer, and /block is still pending until release_ is counted
// down.
TEST_F(GuardTest, BlockedPooledHandlerDelaysNoOtherRequest) {
  auto blocked = apitest::Start(handler_, MakeRequest("GET", "/block"));
  // Both another pooled route and an inline one answer while /block waits.
  EXPECT_EQ(call(MakeRequest("GET", "/items/1")).status, 200);
  EXPECT_EQ(call(MakeRequest("GET", "/open")).status, 200);
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release_.count_down();
  EXPECT_EQ(BodyJSON(blocked.get()).at("blocked"), true);
}

// Submit fails on a closed pool, and the guard then runs the pooled handler on the calling thread,
// so the request is still answered.
TEST_F(GuardTest, ClosedPoolStillAnswersOnTheCallingThread) {
  WorkerPool closed;
  closed.Close();
  const server::Handler handler = makeGuard(&closed);
  EXPECT_EQ(Call(handler, MakeRequest("GET", "/items/1")).status, 200);
}

// --- the worker pool ------------------------------------------------------

TEST(WorkerPool, GrowsUpToItsBoundThenQueues) {
  // The pool is limited to two workers here.
  WorkerPool pool(WorkerPool::Options{2, std::chrono::milliseconds(30'000)});
  std::latch release(1);
  std::latch bothStarted(2);
  std::promise<void> thirdRan;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(pool.Submit([&] {
      bothStarted.count_down();
      release.wait();
    }));
  }
  // Both tasks must be running at the same time for the latch to open, so the pool grew to two
  // workers.
  bothStarted.wait();  // two tasks run at once: the pool grew
  // With both workers busy, the third task queues instead of starting a third worker, and it runs
  // only after release.
  ASSERT_TRUE(pool.Submit([&] { thirdRan.set_value(); }));
  EXPECT_EQ(pool.workers(), 2U);
  auto third = thirdRan.get_future();
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.count_down();
  EXPECT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(WorkerPool, IdleWorkersEndAndNewOnesStartOnDemand) {
  // A 1 ms idle time lets each worker end right after its task, so every round ends with zero
  // workers and the next Submit has to start a new one.
  WorkerPool pool(WorkerPool::Options{8, std::chrono::milliseconds(1)});
  for (int round = 0; round < 3; ++round) {
    std::promise<void> ran;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }));
    ran.get_future().wait();
    EXPECT_TRUE(pool.WaitForWorkersAtMost(0, std::chrono::seconds(10)));
  }
}

// With one worker, the second task queues behind the first. Close waits for both tasks to finish,
// then refuses new work and leaves no workers.
TEST(WorkerPool, CloseFinishesQueuedTasksAndRefusesNewOnes) {
  WorkerPool pool(WorkerPool::Options{1, std::chrono::milliseconds(30'000)});
  std::latch release(1);
  std::atomic<int> done{0};
  ASSERT_TRUE(pool.Submit([&] {
    release.wait();
    ++done;
  }));
  ASSERT_TRUE(pool.Submit([&] { ++done; }));
  // Close is called on another thread because it waits for the running task, and that task can
  // only finish after this thread counts down release.
  std::thread closer([&] { pool.Close(); });
  release.count_down();
  closer.join();
  EXPECT_EQ(done.load(), 2);
  EXPECT_FALSE(pool.Submit([] {}));
  EXPECT_EQ(pool.workers(), 0U);
}

}  // namespace
}  // namespace kavrolab::http
