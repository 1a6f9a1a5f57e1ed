// The toolchain install endpoints over a real registry: one operation for
// concurrent requests, reading and cancelling by identifier, and the 404s
// for identifiers that are unknown or belong to another kind of operation.
#include "setup/toolchain_handlers.hpp"

#include <gtest/gtest.h>

#include "http/envelope.hpp"
#include "http/handler_call.hpp"
#include "http/route_table.hpp"
#include "setup/install_fixture.hpp"

namespace kavrolab::setup {
namespace {

using testing::InstallFixture;

// Test fixture that calls the three toolchain handlers directly against the fixture's registry.
// Each helper turns either the JSON response or the returned error into one object, and records in
// status_ the HTTP status a client would see, so tests can check both.
class ToolchainHandlers : public InstallFixture {
 protected:
  // The answer's JSON, or the envelope of the returned error.
  boost::json::object Answer(const base::Status& status) {
    // On an error, response_ is never read. The error is classified with the fixture's home mask
    // into the status code and the error_code/message envelope that a real client would receive.
    if (!status.ok()) {
      const base::Error error = http::classifyError(status.error(), mask());
      status_ = error.httpStatus();
      return {{"error_code", error.code()}, {"message", error.message()}};
    }
    status_ = response_.status;
    return boost::json::parse(response_.body).as_object();
  }
  boost::json::object Install(std::string body = {}) {
    // Reset before every call, so that a status or body from the previous call cannot show through
    // when this handler returns an error.
    response_ = {};
    auto request = apitest::MakeRequest("POST", "/v1/toolchain/install", {}, std::move(body));
    return Answer(handleToolchainInstall(registry_, Work(), response_, request));
  }
  boost::json::object Get(const std::string& id) {
    response_ = {};
    return Answer(handleToolchainOperation(registry_, response_, id));
  }
  boost::json::object Cancel(const std::string& id) {
    response_ = {};
    return Answer(handleToolchainCancel(registry_, response_, id));
  }

  // The response the handlers write into. It is only parsed when the handler returns success.
  server::Response response_;
  // The HTTP status of the last call, whether it came from response_ or from a classified error.
  int status_ = 0;
};

// A slowed core install (300 ms a step) keeps the first operation active while the later requests
// arrive. Repeat installs and reads must return its id. Only after cancel has run to the end does
// a new POST start a different operation.
TEST_F(ToolchainHandlers, OneOperationUntilItEndsThenANewOne) {
  // The core install waits long enough for the requests below.
  Scenario(R"({"install_step_ms": 300})");
  const auto first = Install(R"({"operation":"install"})");
  ASSERT_EQ(status_, 200) << boost::json::serialize(first);
  const std::string id(first.at("id").as_string());
  EXPECT_TRUE(id.starts_with("tc_")) << id;
  EXPECT_EQ(first.at("can_cancel"), true);

  // A POST with no body is accepted too. Getting the same id back shows the active operation is
  // returned rather than a second one being started.
  EXPECT_EQ(Install().at("id").as_string(), id);
  EXPECT_EQ(Get(id).at("id").as_string(), id);
  EXPECT_EQ(status_, 200);

  // Cancel answers at once with the state "cancelling". Finish then waits for the operation to
  // settle as "cancelled".
  const auto cancelled = Cancel(id);
  EXPECT_EQ(status_, 200);
  EXPECT_EQ(cancelled.at("state"), "cancelling");
  EXPECT_EQ(Finish(id).State, "cancelled");
  const auto next = Install();
  EXPECT_NE(next.at("id").as_string(), id);
  // The new operation is cancelled so that it does not keep running past the test.
  registry_.Cancel(std::string(next.at("id").as_string()));
}

// Malformed JSON and a non-string operation each give 400. A body one byte over kSmallBodyLimit
// gives 413. None of them may leave an operation of this kind active.
TEST_F(ToolchainHandlers, BadBodiesAreRefusedAndStartNothing) {
  Install("{not json");
  EXPECT_EQ(status_, 400);
  Install(R"({"operation": 5})");
  EXPECT_EQ(status_, 400);
  Install(std::string(http::kSmallBodyLimit + 1, ' '));
  EXPECT_EQ(status_, 413);
  EXPECT_FALSE(registry_.Active(kOperationKind).has_value());
}

TEST_F(ToolchainHandlers, UnknownAndOtherKindsAnswer404AndStayUntouched) {
  // A live operation of another kind: it waits up to 60 s or until cancelled. Its id is therefore
  // known to the registry but is not a toolchain operation.
  const auto core =
      registry_.Start("board_manager", "bm_", true,
                      [](const base::CancellationToken& token, ops::Op&) -> ops::Outcome {
                        token.WaitFor(std::chrono::seconds(60));
                        return token.Err();
                      });
  const std::string coreID = core->ID();
  // A well-formed but unknown "tc_" id and the other kind's id must get the same 404. Get and
  // Cancel use different messages.
  for (const std::string& id : {std::string("tc_00000000000000000000"), coreID}) {
    const auto got = Get(id);
    EXPECT_EQ(status_, 404);
    EXPECT_EQ(got.at("error_code"), "TOOLCHAIN_OPERATION_NOT_FOUND");
    EXPECT_EQ(got.at("message"),
              "Operasi instalasi tidak ditemukan (agent mungkin dimulai ulang). Coba Instal Lagi.");
    const auto cancelled = Cancel(id);
    EXPECT_EQ(status_, 404);
    EXPECT_EQ(cancelled.at("error_code"), "TOOLCHAIN_OPERATION_NOT_FOUND");
    EXPECT_EQ(cancelled.at("message"), "Operasi instalasi tidak ditemukan.");
  }
  // The toolchain cancel route must not have touched the other operation. It is ended directly
  // here.
  EXPECT_TRUE(registry_.Get(coreID)->Active());
  EXPECT_NE(registry_.Get(coreID)->State, "cancelling");
  registry_.Cancel(coreID);
}

}  // namespace
}  // namespace kavrolab::setup
