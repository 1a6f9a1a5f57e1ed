// The guard's log lines: the access log with its quiet requests, and the
// line of a handler exception. This executable opens the process log (once
// per process) into a temporary folder and reads the lines back through the
// log's echo writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <stdexcept>

#include "api_fixture.hpp"
#include "base/log.hpp"
#include "handler_call.hpp"
#include "http/envelope.hpp"
#include "http/guard.hpp"

namespace kavrolab::http {
namespace {

using apitest::Call;
using apitest::kAllowedOrigin;
using apitest::MakeRequest;
using ::testing::ElementsAre;

// Every line the process log has written, in order.
class LogCapture : public ::testing::Environment {
 public:
  // Init runs once, when gtest sets up this global environment before any test. The echo callback
  // can run on pooled worker threads, so every append takes mu_.
  void SetUp() override {
    ASSERT_TRUE(base::log::Init(dir_.path(), [this](std::string_view line) {
                  std::lock_guard lock(mu_);
                  lines_.emplace_back(line);
                }).ok());
  }

  // Every test shares one process log, so each test uses its own path fragments (a1, b1, c1 and so
  // on) to pick out its lines. Matching is by substring, under the same lock, and the result is a
  // copy.
  std::vector<std::string> linesContaining(std::string_view text) {
    std::lock_guard lock(mu_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

 private:
  kavrolab::testing::TempDir dir_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// gtest takes ownership of the environment. The dynamic_cast gives the tests typed access to the
// same object.
LogCapture* const capture =
    dynamic_cast<LogCapture*>(::testing::AddGlobalTestEnvironment(new LogCapture));

// Rows named after real routes; the quiet ones are the polls.
constexpr Route kLogTable[] = {
    {RouteId::kBuildGet, "GET", "/v1/builds/{}", false, kNoBody, true},
    {RouteId::kBuildFlash, "POST", "/v1/builds/{}", false, kNoBody, false},
    {RouteId::kStatus, "GET", "/open/{}", false, kNoBody, false},
    {RouteId::kToolchainCancel, "POST", "/x/operations/{}", false, kNoBody, true},
    {RouteId::kHome, "GET", "/boom/{}", false, kNoBody, false},
};

class AccessLogTest : public ::testing::Test {
 protected:
  // The session key is kSessionKeyBytes copies of 'k'.
  AccessLogTest()
      : layout_(base::ComputeLayout(dir_.path())),
        settings_(apitest::TestSettings(layout_)),
        sessions_(std::string(kSessionKeyBytes, 'k')) {
    auto ok = [](server::Response& response, const server::Request&, const PathParams&) {
      writeJSON(response, 200, boost::json::object{});
      return base::Ok();
    };
    // This handler is bound kPooled, so its exception is raised on a worker thread rather than the
    // caller's.
    auto throwing = [](server::Response&, const server::Request&,
                       const PathParams&) -> base::Status { throw std::runtime_error("kaboom"); };
    using enum Execution;
    routes_.Bind(RouteId::kBuildGet, ok, kInline);
    routes_.Bind(RouteId::kBuildFlash, ok, kInline);
    routes_.Bind(RouteId::kStatus, ok, kPooled);
    routes_.Bind(RouteId::kToolchainCancel, ok, kInline);
    routes_.Bind(RouteId::kHome, throwing, kPooled);
    // The two trailing options are left default-constructed; in the guard tests they carry the
    // home mask and the clock.
    guard_ = std::make_unique<Guard>(
        GuardOptions{settings_.get(), &sessions_, &routes_, &pool_, {}, {}});
    handler_ = [this](std::shared_ptr<const server::Request> request, server::Respond respond) {
      guard_->Serve(std::move(request), std::move(respond));
    };
  }

  // Call drives the guard and waits for its answer, so by the time this returns the access line
  // has already been written.
  int status(std::string method, std::string path,
             std::initializer_list<std::pair<std::string, std::string>> headers = {}) {
    return Call(handler_, MakeRequest(std::move(method), std::move(path), headers)).status;
  }

  kavrolab::testing::TempDir dir_;
  base::Layout layout_;
  std::shared_ptr<settings::Settings> settings_;
  Sessions sessions_;
  Routes routes_{kLogTable};
  WorkerPool pool_;
  std::unique_ptr<Guard> guard_;
  server::Handler handler_;
};

// The matcher finds "<kInfo> <prefix>" and requires the rest of the line to end in a space, a
// duration and a newline, e.g. "GET /open/a1 200 3ms\n". Only the sub-minute forms of the duration
// text are accepted: "0s", "Nms" or seconds with up to three decimals.
MATCHER_P(AccessLine, prefix, "") {
  static const std::regex kDuration(R"( (0s|\d+ms|\d+(\.\d{1,3})?s)\n$)");
  const std::string expected = std::string(base::log::kInfo) + " " + prefix;
  return arg.find(expected) != std::string::npos &&
         std::regex_search(arg.substr(arg.find(expected) + expected.size()), kDuration);
}

TEST_F(AccessLogTest, OrdinaryRequestsAreLoggedWithStatusAndDuration) {
  EXPECT_EQ(status("GET", "/open/a1"), 200);
  // kBuildGet and kBuildFlash share the path pattern, but only the GET row is quiet. Quietness
  // therefore belongs to the route row, not to the path.
  EXPECT_EQ(status("POST", "/v1/builds/a2"), 200);  // only quiet rows are quiet
  // A path that matches no row is still logged, with its 404.
  EXPECT_EQ(status("GET", "/nowhere/a3"), 404);
  EXPECT_THAT(capture->linesContaining("/open/a1"), ElementsAre(AccessLine("GET /open/a1 200")));
  EXPECT_THAT(capture->linesContaining("/v1/builds/a2"),
              ElementsAre(AccessLine("POST /v1/builds/a2 200")));
  EXPECT_THAT(capture->linesContaining("/nowhere/a3"),
              ElementsAre(AccessLine("GET /nowhere/a3 404")));
}

// Quiet rows (GET /v1/builds/{}, POST /x/operations/{}) leave no line when they succeed, and
// neither does an allowed preflight to a quiet path. A 404 from an extra path segment and a 403
// preflight from a foreign origin are logged.
TEST_F(AccessLogTest, QuietRequestsAreLoggedOnlyWhenTheyFail) {
  EXPECT_EQ(status("GET", "/v1/builds/b1"), 200);
  EXPECT_EQ(status("POST", "/x/operations/b2"), 200);
  EXPECT_EQ(status("OPTIONS", "/v1/builds/b3", {{"Origin", std::string(kAllowedOrigin)}}), 204);
  EXPECT_EQ(status("GET", "/v1/builds/b4/extra"), 404);
  EXPECT_EQ(status("OPTIONS", "/b5", {{"Origin", "https://evil.test"}}), 403);
  // Each fragment is unique to one request above, so an empty match proves that request wrote
  // nothing.
  for (const std::string_view silent : {"/b1", "/b2", "/b3"}) {
    EXPECT_THAT(capture->linesContaining(silent), ::testing::IsEmpty()) << silent;
  }
  EXPECT_THAT(capture->linesContaining("/b4/extra"),
              ElementsAre(AccessLine("GET /v1/builds/b4/extra 404")));
  EXPECT_THAT(capture->linesContaining("/b5"), ElementsAre(AccessLine("OPTIONS /b5 403")));
}

// A throwing handler yields exactly two lines in this order. The first is an error line with
// "panic", the method, the path and the exception text; the second is the ordinary access line
// with 500.
TEST_F(AccessLogTest, HandlerExceptionIsLoggedAsPanicAndAnswered500) {
  EXPECT_EQ(status("GET", "/boom/c1"), 500);
  const auto lines = capture->linesContaining("/boom/c1");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_THAT(lines[0], ::testing::HasSubstr(std::string(base::log::kError) +
                                             " panic GET /boom/c1: kaboom\n"));
  EXPECT_THAT(lines[1], AccessLine("GET /boom/c1 500"));
}

}  // namespace
}  // namespace kavrolab::http
