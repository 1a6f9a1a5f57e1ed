// What only a real browser can show: headless Chromium, with a temporary home
// folder, accepts the agent's certificate after Trust and refuses it before
// Trust and after Untrust; and it refuses a certificate the CA issued for a
// name outside its constraints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "certs/bundle.hpp"
#include "certs/pem_files.hpp"
#include "certs/trust.hpp"
#include "platform/subprocess.hpp"
#include "platform/trust_store.hpp"
#include "support/temp_dir.hpp"
#include "test_certs.hpp"
#include "tls_test_server.hpp"

namespace kavrolab::certs {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::TempDir;
using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::string_view kFavicon = "GET /favicon.ico HTTP/1.1";

class BrowserTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"chromium", "certutil"}) {
      if (!platform::FindInPath(program)) {
        GTEST_SKIP() << program
                     << " is not installed (scripts/setup.sh installs chromium and "
                        "libnss3-tools)";
      }
    }
    auto made = Ensure(tmp_ / "data/certs");
    ASSERT_TRUE(made.ok()) << made.error().Text();
    bundle_ = std::move(*made);
    fs::create_directories(home_);
  }

  // Loads `url` in a fresh headless Chromium profile and returns the lines of
  // its standard error that name a network error; a refused certificate
  // shows there as net::ERR_CERT_*.
  std::string load(const std::string& url, const std::vector<std::string>& extraFlags = {}) {
    platform::SpawnOptions options;
    options.argv = {"chromium",
                    "--headless",
                    "--no-sandbox",
                    "--disable-gpu",
                    "--no-first-run",
                    "--disable-background-networking",
                    "--disable-component-update",
                    "--disable-sync",
                    "--user-data-dir=" + (tmp_ / ("profile" + std::to_string(++visits_))).string()};
    options.argv.insert(options.argv.end(), extraFlags.begin(), extraFlags.end());
    options.argv.push_back("--dump-dom");
    options.argv.push_back(url);
    options.setEnv = {{"HOME", home_.string()}};
    std::error_code ec;
    const platform::Completed done =
        platform::RunToCompletion(options, std::chrono::seconds(30), ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(done.timedOut) << "chromium did not finish";
    std::string errors;
    std::istringstream lines(done.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("net::ERR_") != std::string::npos) {
        errors += line + "\n";
      }
    }
    return errors;
  }

  static std::string address(const testing::TlsTestServer& server, const std::string& host) {
    return "https://" + host + ":" + std::to_string(server.port()) + "/favicon.ico";
  }

  TempDir tmp_;
  fs::path home_ = tmp_ / "home";
  platform::NssTrustStore store_{platform::NssOptions{.home = home_}};
  Bundle bundle_;
  int visits_ = 0;
};

TEST_F(BrowserTrustTest, AcceptsTheAgentOnlyWhileItsCAIsTrusted) {
  testing::TlsTestServer server(bundle_.ChainPEM(), bundle_.KeyPEM());
  const std::string url = address(server, "127.0.0.1");

  const std::string before = load(url);
  EXPECT_THAT(before, HasSubstr("net::ERR_CERT_AUTHORITY_INVALID"));
  EXPECT_THAT(server.RequestLines(), IsEmpty());

  const base::Status trusted = Trust(bundle_, store_);
  ASSERT_TRUE(trusted.ok()) << trusted.error().Text();
  const std::string after = load(url);
  EXPECT_THAT(after, Not(HasSubstr("ERR_CERT")));
  EXPECT_THAT(server.RequestLines(), Contains(std::string(kFavicon)));

  const std::size_t seen = server.RequestLines().size();
  const base::Status untrusted = Untrust(store_);
  ASSERT_TRUE(untrusted.ok()) << untrusted.error().Text();
  const std::string again = load(url);
  EXPECT_THAT(again, HasSubstr("net::ERR_CERT_AUTHORITY_INVALID"));
  EXPECT_EQ(server.RequestLines().size(), seen);
}

TEST_F(BrowserTrustTest, RefusesANameOutsideTheCAConstraints) {
  ASSERT_TRUE(Trust(bundle_, store_).ok());
  const KeyHandle caKey = testing::LoadCAKey(bundle_.Dir);
  const IssuedPair outside = testing::MakeLeaf("DNS:example.test", bundle_.CA.get(), caKey.get());
  testing::TlsTestServer constrained(
      testing::PEM(outside.cert.get()) + testing::PEM(bundle_.CA.get()),
      encodePEM("EC PRIVATE KEY", encodeECPrivateKey(outside.key.get())));

  // The same name under an unconstrained CA that is trusted the same way
  // loads, so the refusal comes from the constraints alone.
  const IssuedPair controlCA = testing::MakeCA("Unconstrained Test CA");
  std::vector<std::string> locations;
  ASSERT_FALSE(store_.Open(locations));
  ASSERT_FALSE(store_.AddAuthority(locations.at(0), "control", testing::PEM(controlCA.cert.get())));
  const IssuedPair control =
      testing::MakeLeaf("DNS:example.test", controlCA.cert.get(), controlCA.key.get());
  testing::TlsTestServer unconstrained(
      testing::PEM(control.cert.get()),
      encodePEM("EC PRIVATE KEY", encodeECPrivateKey(control.key.get())));

  const std::vector<std::string> resolve{"--host-resolver-rules=MAP example.test 127.0.0.1"};
  EXPECT_THAT(load(address(unconstrained, "example.test"), resolve), Not(HasSubstr("ERR_CERT")));
  EXPECT_THAT(unconstrained.RequestLines(), Contains(std::string(kFavicon)));

  // Chromium's own verifier reports a violated name constraint as an
  // invalid certificate.
  EXPECT_THAT(load(address(constrained, "example.test"), resolve),
              AnyOf(HasSubstr("net::ERR_CERT_INVALID"),
                    HasSubstr("net::ERR_CERT_NAME_CONSTRAINT_VIOLATION")));
  EXPECT_THAT(constrained.RequestLines(), IsEmpty());
}

}  // namespace
}  // namespace kavrolab::certs
