// What only a real browser can show about the CA itself: headless Chromium
// refuses a certificate the CA issued for a name outside its constraints.
// (Trust of the running agent is shown in tests/browser.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/bundle.hpp"
#include "certs/pem_files.hpp"
#include "certs/trust.hpp"
#include "platform/trust_store.hpp"
#include "support/file_server.hpp"
#include "support/headless_chromium.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::certs {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::FileServer;
using kavrolab::testing::TempDir;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// The page the browser loads, and the answer the test servers give it. A
// request head only arrives after the browser accepted the certificate.
constexpr std::string_view kFavicon = "GET /favicon.ico HTTP/1.1\r\n";
constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";

class BrowserTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = kavrolab::testing::HeadlessChromium::Missing();
        !missing.empty()) {
      GTEST_SKIP() << missing;
    }
    auto made = Ensure(tmp_ / "data/certs");
    ASSERT_TRUE(made.ok()) << made.error().Text();
    bundle_ = std::move(*made);
    fs::create_directories(home_);
  }

  // The lines naming a network error; a refused certificate shows there as
  // net::ERR_CERT_*.
  std::string load(const std::string& url, const std::vector<std::string>& extraFlags = {}) {
    const kavrolab::testing::BrowserVisit visit = browser_.Load(url, extraFlags);
    EXPECT_TRUE(visit.finished) << "chromium did not finish";
    return visit.netErrors;
  }

  static std::string address(const FileServer& server, const std::string& host) {
    return "https://" + host + ":" + std::to_string(server.Port()) + "/favicon.ico";
  }

  TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  platform::NssTrustStore store_{platform::NssOptions{.home = home_}};
  kavrolab::testing::HeadlessChromium browser_{tmp_.path(), home_};
  Bundle bundle_;
};

TEST_F(BrowserTrustTest, RefusesANameOutsideTheCAConstraints) {
  ASSERT_TRUE(Trust(bundle_, store_).ok());
  const Paths files = paths(bundle_.Dir);
  const auto ca = loadPair(files.ca, files.caKey);
  ASSERT_TRUE(ca.ok());
  const testing::TestCert outside =
      testing::MakeLeaf("DNS:example.test", bundle_.CA.get(), ca->key.get());
  FileServer constrained(testing::PEM(outside.cert.get()) + testing::PEM(bundle_.CA.get()),
                         testing::KeyPEM(outside.key.get()));
  constrained.PutRaw("/favicon.ico", std::string(kNoContent));

  // The same name under an unconstrained CA that is trusted the same way
  // loads, so the refusal comes from the constraints alone.
  const testing::TestCert controlCA = testing::MakeCA("Unconstrained Test CA");
  std::vector<std::string> locations;
  ASSERT_FALSE(store_.Open(locations));
  ASSERT_FALSE(store_.AddAuthority(locations.at(0), "control", testing::PEM(controlCA.cert.get())));
  const testing::TestCert control =
      testing::MakeLeaf("DNS:example.test", controlCA.cert.get(), controlCA.key.get());
  FileServer unconstrained(testing::PEM(control.cert.get()), testing::KeyPEM(control.key.get()));
  unconstrained.PutRaw("/favicon.ico", std::string(kNoContent));

  const std::vector<std::string> resolve{"--host-resolver-rules=MAP example.test 127.0.0.1"};
  EXPECT_THAT(load(address(unconstrained, "example.test"), resolve), Not(HasSubstr("ERR_CERT")));
  EXPECT_THAT(unconstrained.RequestHeads(), Contains(StartsWith(std::string(kFavicon))));

  // Chromium's own verifier reports a violated name constraint as an
  // invalid certificate.
  EXPECT_THAT(load(address(constrained, "example.test"), resolve),
              AnyOf(HasSubstr("net::ERR_CERT_INVALID"),
                    HasSubstr("net::ERR_CERT_NAME_CONSTRAINT_VIOLATION")));
  EXPECT_THAT(constrained.RequestHeads(), IsEmpty());
}

}  // namespace
}  // namespace kavrolab::certs
