// "POST /v1/libraries/repair": which requests repair, the refusals with
// their codes and messages, and the answer.
#include "libraries/repair_handler.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "base/sha256.hpp"
#include "http/api_fixture.hpp"
#include "http/envelope.hpp"
#include "http/handler_call.hpp"
#include "http/route_table.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::TempDir;
using kavrolab::testing::WriteFile;

class Repair : public ::testing::Test {
 protected:
  // Calls the handler with `body`; the answer, or the error it returned.
  base::Status call(std::string body, OfficialLibrary& library, const fs::path& librariesDir) {
    server::Request request;
    request.method = "POST";
    request.path = "/v1/libraries/repair";
    request.body = std::move(body);
    const RepairDeps deps{.Library = library,
                          .LibrariesDir = librariesDir,
                          .HomeMask = mask_,
                          .MarkStatusStale = [this] { ++staleMarks_; }};
    response_ = {};
    return handleLibraryRepair(deps, response_, request);
  }
  // Uses the carried library and the Arduino/libraries folder under the temporary home.
  base::Status call(std::string body) { return call(std::move(body), library_, librariesDir()); }
  fs::path librariesDir() const { return home_ / "Arduino/libraries"; }

  // The envelope the router would write for `status`.
  static base::Error refusal(const base::Status& status) {
    EXPECT_FALSE(status.ok());
    if (status.ok()) {
      return {};
    }
    const base::Error* found = status.error().FirstWithStatus();
    EXPECT_NE(found, nullptr) << status.error().Text();
    return found != nullptr ? *found : base::Error();
  }

  TempDir home_;
  // Masks paths under the temporary home, so messages can show the home folder as "~".
  base::HomeMask mask_{home_.path().string()};
  OfficialLibrary library_;
  server::Response response_;
  int staleMarks_ = 0;
};

TEST_F(Repair, OfficialNamesRepair) {
  // An empty body, whitespace, an empty object, a padded lowercase name with version "1.2", and a
  // full matching request are all accepted.
  for (const char* body : {"", "  ", "{}", R"({"name":" kavrolab ","version":"1.2"})",
                           R"({"name":"KavroLab","version":"1.4.0","source":"official"})"}) {
    // Removing the folder first makes each call install into an empty libraries folder.
    fs::remove_all(librariesDir());
    const auto status = call(body);
    ASSERT_TRUE(status.ok()) << body << ": " << status.error().Text();
    EXPECT_EQ(response_.status, 200);
    const auto answer = boost::json::parse(response_.body).as_object();
    // The answer's checksum must equal the legacy checksum of the installed folder.
    const auto checksum = LegacyChecksum(librariesDir() / "KavroLab");
    ASSERT_TRUE(checksum.ok());
    EXPECT_EQ(answer, (boost::json::object{{"name", "KavroLab"},
                                           {"version", "1.4.0"},
                                           {"status", "repaired"},
                                           {"checksum", *checksum},
                                           {"checksum_algorithm", "legacy"}}))
        << body;
    EXPECT_TRUE(library_.Verify(librariesDir() / "KavroLab").ok());
  }
  // Each of the five successful repairs marks the status stale once.
  EXPECT_EQ(staleMarks_, 5);
}

TEST_F(Repair, RepairReplacesAnIntactCopy) {
  ASSERT_TRUE(call("").ok());
  WriteFile(librariesDir() / "KavroLab/mine.txt", "x");
  ASSERT_TRUE(call("").ok());
  EXPECT_FALSE(fs::exists(librariesDir() / "KavroLab/mine.txt"));
}

TEST_F(Repair, OtherLibraryIsRefused) {
  const auto error = refusal(call(R"({"name":"ArduinoJson","version":"7.0.0"})"));
  EXPECT_EQ(error.httpStatus(), 400);
  EXPECT_EQ(error.code(), "BUNDLED_LIBRARY_REPAIR_UNSUPPORTED");
  EXPECT_EQ(error.message(), "Hanya library resmi KavroLab yang dapat diperbaiki otomatis.");
  EXPECT_EQ(error.step(), "libraries");
  // A refused request writes nothing and does not mark the status stale.
  EXPECT_FALSE(fs::exists(librariesDir()));
  EXPECT_EQ(staleMarks_, 0);
}

TEST_F(Repair, VersionTheAgentDoesNotCarryIsRefused) {
  for (const char* version : {"2.0.0", "1.5", "1.4.1", "0.9", "1.x"}) {
    const auto error =
        refusal(call(std::string(R"({"name":"KavroLab","version":" )") + version + "\"}"));
    EXPECT_EQ(error.httpStatus(), 409);
    EXPECT_EQ(error.code(), "BUNDLED_LIBRARY_VERSION_UNAVAILABLE");
    EXPECT_EQ(error.message(), std::string("Library resmi KavroLab ") + version +
                                   " tidak ada di agent ini (agent membawa 1.4.0). Perbarui "
                                   "Kavro Lab Local Agent.");
    EXPECT_EQ(error.step(), "libraries");
  }
  // None of the refused versions created the libraries folder.
  EXPECT_FALSE(fs::exists(librariesDir()));
}

TEST_F(Repair, CorruptCarriedCopy) {
  const std::string manifest = base::Sha256Hex("other") + "  ./a.txt\n";
  // The manifest disagrees with a.txt, so the carried tree fails its own check.
  const EmbeddedEntry tree[] = {{"KavroLab", true, {}},
                                {"KavroLab/MANIFEST.sha256", false, manifest},
                                {"KavroLab/a.txt", false, "hello"},
                                {"KavroLab/library.properties", false, "version=1.4.0\n"}};
  OfficialLibrary corrupt(tree);
  const auto error = refusal(call("", corrupt, librariesDir()));
  EXPECT_EQ(error.httpStatus(), 500);
  EXPECT_EQ(error.code(), "BUNDLED_LIBRARY_CORRUPT");
  EXPECT_EQ(error.message(),
            "Paket library di dalam agent rusak. Pasang ulang Kavro Lab Local Agent.");
  EXPECT_EQ(error.step(), "libraries");
  // The detail carries the text from the carried-tree check, and nothing is written, so the check
  // runs before any install.
  EXPECT_EQ(error.detail(), "checksum library a.txt tidak cocok");
  EXPECT_FALSE(fs::exists(librariesDir()));
}

TEST_F(Repair, FailedReinstallHidesTheHomeFolder) {
  WriteFile(home_ / "blocked", "a file where the libraries folder should be");
  // A file stands where the libraries folder should be, so the reinstall fails.
  const auto error = refusal(call("", library_, home_ / "blocked"));
  EXPECT_EQ(error.httpStatus(), 500);
  EXPECT_EQ(error.code(), "BUNDLED_LIBRARY_REPAIR_FAILED");
  EXPECT_EQ(error.message(), "Library resmi KavroLab tidak dapat dipasang ulang.");
  EXPECT_EQ(error.step(), "libraries");
  EXPECT_FALSE(error.detail().empty());
  // The detail shows the home folder as "~" and never as its full path.
  EXPECT_EQ(error.detail().find(home_.path().string()), std::string::npos) << error.detail();
  EXPECT_NE(error.detail().find("~/blocked"), std::string::npos) << error.detail();
  // A failed repair does not mark the status stale.
  EXPECT_EQ(staleMarks_, 0);
}

TEST_F(Repair, UnreadableBodyIsTheEnvelopesError) {
  // A body one byte over `http::kSmallBodyLimit` gets status 413.
  const auto tooLarge = refusal(call(std::string(http::kSmallBodyLimit + 1, ' ')));
  EXPECT_EQ(tooLarge.httpStatus(), 413);
  // A name that is not a string gets status 400 with the generic request-invalid code.
  const auto wrongType = refusal(call(R"({"name":5})"));
  EXPECT_EQ(wrongType.httpStatus(), 400);
  EXPECT_EQ(wrongType.code(), "AGENT_REQUEST_INVALID");
}

TEST(RepairRoute, ServedThroughTheAPIAndMarksStatusStale) {
  apitest::ApiFixture fixture;
  auto& agent = *fixture.api;
  auto library = std::make_shared<OfficialLibrary>();
  int staleMarks = 0;
  // Binds the repair route with a shared library, the fixture's libraries folder, and a counter in
  // place of status invalidation.
  BindLibraryRoutes(agent.routes(), {.Library = library,
                                     .LibrariesDir = fixture.layout.LibrariesDir(),
                                     .HomeMask = base::HomeMask(),
                                     .InvalidateStatus = [&staleMarks] { ++staleMarks; }});

  // The request needs a session issued for the allowed origin, and it sends that origin along with
  // the bearer token.
  const auto session = agent.sessions().issue(apitest::kAllowedOrigin, fixture.clock.now());
  ASSERT_TRUE(session.ok());
  const auto response = apitest::Call(
      agent.Handler(), apitest::MakeRequest("POST", "/v1/libraries/repair",
                                            {{"Origin", std::string(apitest::kAllowedOrigin)},
                                             {"Authorization", "Bearer " + session->token}},
                                            R"({"name":"KavroLab"})"));
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_TRUE(library->Verify(fixture.layout.LibrariesDir() / "KavroLab").ok());
  // A repair through the router invalidates the status exactly once.
  EXPECT_EQ(staleMarks, 1);
}

}  // namespace
}  // namespace kavrolab::libraries
