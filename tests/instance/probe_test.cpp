// The probe against real local servers: an agent over plain HTTP and over
// TLS only, partial and foreign answers, a silent server, a closed port, and
// the decoding rules on their own.
#include "instance/probe.hpp"

#include <gtest/gtest.h>

#include "tiny_server.hpp"

namespace kavrolab::instance {
namespace {

using namespace std::chrono_literals;
using instancetest::TinyServer;

constexpr auto kStatus =
    R"({"ok":true,"name":"kavrolab-agent","version":"3.1.0","agent":{"version":"3.1.0"}})";

TEST(ProbeTest, PlainAgentAnswersFirst) {
  const TinyServer server(TinyServer::Answer(kStatus));
  const ProbeResult result = Probe(server.port());
  EXPECT_TRUE(result.Found);
  EXPECT_EQ(result.Name, "kavrolab-agent");
  EXPECT_EQ(result.Version, "3.1.0");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /v1/status HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].find("Origin:"), std::string::npos);
  EXPECT_NE(requests[0].find("127.0.0.1:" + std::to_string(server.port())), std::string::npos);
}

TEST(ProbeTest, TlsOnlyAgentWithUntrustedCertificateIsFound) {
  const TinyServer server(TinyServer::Answer(R"({"name":"kavrolab-agent","version":"3.0.2"})"),
                          TinyServer::Mode::kAnswer, TinyServer::Transport::kTls);
  const ProbeResult result = Probe(server.port());
  EXPECT_TRUE(result.Found);
  EXPECT_EQ(result.Name, "kavrolab-agent");
  EXPECT_EQ(result.Version, "3.0.2");
}

// {"name":"a","pad":"xx…"} of exactly `size` bytes.
std::string padded(std::size_t size) {
  const std::string head = R"({"name":"a","pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(ProbeTest, Answers) {
  struct Case {
    const char* name;
    std::string answer;
    ProbeResult want;
  };
  const Case cases[] = {
      {"only an agent object with a version",
       TinyServer::Answer(R"({"agent":{"version":"2.9"}})"),
       {"", "2.9", true}},
      {"HTML page", TinyServer::Answer("<html><body>hello</body></html>", "text/html"), {}},
      {"JSON without name or version", TinyServer::Answer(R"({"ok":true})"), {}},
      {"error status still read",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 24\r\n\r\n" +
           std::string(R"({"name":"other-service"})"),
       {"other-service", "", true}},
      {"body of exactly the limit", TinyServer::Answer(padded(kProbeBodyLimit)), {"a", "", true}},
      {"body over the limit is cut and undecodable",
       TinyServer::Answer(padded(kProbeBodyLimit + 1)),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TinyServer server(c.answer);
    const ProbeResult result = Probe(server.port(), 2s);
    EXPECT_EQ(result.Found, c.want.Found);
    EXPECT_EQ(result.Name, c.want.Name);
    EXPECT_EQ(result.Version, c.want.Version);
  }
}

TEST(ProbeTest, SilentServerGivesUpAtTheLimit) {
  const TinyServer server("", TinyServer::Mode::kSilent);
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult result = Probe(server.port(), 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.Found);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_GE(server.requests().size(), 1u);
}

TEST(ProbeTest, NothingListeningFailsWithoutWaiting) {
  int port = 0;
  {
    const TinyServer closed("");
    port = closed.port();
  }
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult result = Probe(port);
  EXPECT_FALSE(result.Found);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(DecodeStatusTest, Bodies) {
  struct Case {
    const char* body;
    bool found;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {R"({"name":"n","version":"v"})", true, "n", "v"},
      {R"({"name":"n","version":"","agent":{"version":"a"}})", true, "n", "a"},
      {R"({"version":"v","agent":{"version":"a"}})", true, "", "v"},
      {R"({"name":"n","agent":"3.1.0"})", true, "n", ""},
      {R"({"name":"n","agent":{"version":7}})", true, "n", ""},
      {R"({"name":null,"version":"v"})", true, "", "v"},
      {R"({"name":5,"version":"v"})", false, "", ""},
      {R"({"name":"n","version":["v"]})", false, "", ""},
      {R"(["n","v"])", false, "", ""},
      {"null", false, "", ""},
      {R"({"name":"n"} trailing)", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = decodeStatus(c.body);
    ASSERT_EQ(result.has_value(), c.found);
    if (result) {
      EXPECT_EQ(result->Name, c.name);
      EXPECT_EQ(result->Version, c.version);
      EXPECT_TRUE(result->Found);
    }
  }
}

}  // namespace
}  // namespace kavrolab::instance
