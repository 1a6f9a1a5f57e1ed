// The running agent as a browser sees it: its HTTPS certificate is accepted
// exactly while the agent's CA is trusted, and its home page renders under
// its own security policy with the data folder shown as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "certs/bundle.hpp"
#include "certs/trust.hpp"
#include "platform/trust_store.hpp"
#include "support/agent_process.hpp"
#include "support/headless_chromium.hpp"

namespace kavrolab {
namespace {

using ::testing::AllOf;
using testing::BrowserVisit;
using ::testing::HasSubstr;
using testing::HeadlessChromium;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::RunningAgent;

class AgentBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = HeadlessChromium::Missing(); !missing.empty()) {
      GTEST_SKIP() << missing;
    }
  }

  static BrowserVisit visit(HeadlessChromium& browser, const std::string& url) {
    BrowserVisit seen = browser.Load(url);
    EXPECT_TRUE(seen.finished) << "chromium did not finish";
    return seen;
  }
};

TEST_F(AgentBrowserTest, AcceptsTheAgentOnlyWhileItsCAIsTrusted) {
  RunningAgent agent;
  // The agent made its certificates at start; loading them again reuses them.
  auto bundle = certs::Ensure(agent.root() / "certs");
  ASSERT_TRUE(bundle.ok()) << bundle.error().Text();
  platform::NssTrustStore store(platform::NssOptions{.home = agent.home()});
  HeadlessChromium browser(agent.home() / "browser", agent.home());
  const std::string url = "https://127.0.0.1:" + std::to_string(agent.port()) + "/favicon.ico";

  EXPECT_THAT(visit(browser, url).netErrors, HasSubstr("net::ERR_CERT_AUTHORITY_INVALID"));

  const base::Status trusted = certs::Trust(*bundle, store);
  ASSERT_TRUE(trusted.ok()) << trusted.error().Text();
  // A navigation answered with 204 ends as net::ERR_ABORTED: the response
  // arrived over the accepted connection.
  EXPECT_THAT(visit(browser, url).netErrors,
              AllOf(Not(HasSubstr("ERR_CERT")), HasSubstr("net::ERR_ABORTED")));
  EXPECT_TRUE(certs::VerifiedBySystem(*bundle, store));

  const base::Status untrusted = certs::Untrust(store);
  ASSERT_TRUE(untrusted.ok()) << untrusted.error().Text();
  EXPECT_THAT(visit(browser, url).netErrors, HasSubstr("net::ERR_CERT_AUTHORITY_INVALID"));
}

TEST_F(AgentBrowserTest, HomePageRendersUnderItsPolicyWithTheDataFolderAsText) {
  // A folder name a careless page would turn into markup.
  RunningAgent agent({}, {}, "data <b>bold</b> & more");
  HeadlessChromium browser(agent.home() / "browser", agent.home());
  const BrowserVisit page =
      visit(browser, "http://127.0.0.1:" + std::to_string(agent.port()) + "/");

  EXPECT_THAT(page.netErrors, IsEmpty());
  EXPECT_THAT(page.dom, HasSubstr("<h1>Kavro Lab Local Agent 3.1.0</h1>"));
  EXPECT_THAT(page.dom, HasSubstr("data &lt;b&gt;bold&lt;/b&gt; &amp; more"));
  EXPECT_THAT(page.dom, Not(HasSubstr("<b>bold</b>")));
  // The page's own style passes its policy: Chromium reports no refusal.
  EXPECT_THAT(page.console, Not(HasSubstr("Content Security Policy"))) << page.console;
}

}  // namespace
}  // namespace kavrolab
