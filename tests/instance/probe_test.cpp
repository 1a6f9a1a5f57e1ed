// The probe against real local servers: an agent over plain HTTP and over
// TLS only, partial and foreign answers, a silent server, a closed port, and
// the decoding rules on their own.
#include "instance/probe.hpp"

#include <gtest/gtest.h>

#include "support/file_server.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::instance {
namespace {

using namespace std::chrono_literals;
using testing::FileServer;

// The probe must request exactly this path; the recorded request line is checked against it.
constexpr auto kStatusPath = "/v1/status";

// A complete HTTP/1.1 answer with `body`.
std::string httpAnswer(const std::string& body,
                       const std::string& contentType = "application/json") {
  // Content-Length is computed from the body, and Connection: close marks the end of the stream as
  // the end of the answer.
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// Carries both a top-level version and agent.version, so the decoded Version does not show which
// of the two was read.
constexpr auto kStatus =
    R"({"ok":true,"name":"kavrolab-agent","version":"3.1.0","agent":{"version":"3.1.0"}})";

TEST(ProbeTest, PlainAgentAnswersFirst) {
  FileServer server;
  // PutRaw sends these bytes as the whole response, status line and headers included.
  server.PutRaw(kStatusPath, httpAnswer(kStatus));
  const ProbeResult result = Probe(server.Port());
  EXPECT_TRUE(result.Found);
  EXPECT_EQ(result.Name, "kavrolab-agent");
  EXPECT_EQ(result.Version, "3.1.0");

  const auto requests = server.RequestHeads();
  ASSERT_EQ(requests.size(), 1u);
  // rfind with position 0 matches only at the start, so this checks that the head begins with this
  // request line.
  EXPECT_EQ(requests[0].rfind("GET /v1/status HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_EQ(requests[0].find("Origin:"), std::string::npos);
  // The loopback address and the server's port must appear somewhere in the request head.
  EXPECT_NE(requests[0].find("127.0.0.1:" + std::to_string(server.Port())), std::string::npos);
}

// The server speaks only TLS with a self-signed certificate, yet Found must be true, so the probe
// may not reject a certificate it cannot verify.
TEST(ProbeTest, TlsOnlyAgentWithUntrustedCertificateIsFound) {
  const testing::TestCert untrusted = testing::MakeSelfSigned();
  FileServer server(testing::PEM(untrusted.cert.get()), testing::KeyPEM(untrusted.key.get()));
  server.PutRaw(kStatusPath, httpAnswer(R"({"name":"kavrolab-agent","version":"3.0.2"})"));
  const ProbeResult result = Probe(server.Port());
  EXPECT_TRUE(result.Found);
  EXPECT_EQ(result.Name, "kavrolab-agent");
  EXPECT_EQ(result.Version, "3.0.2");
}

// {"name":"a","pad":"xx…"} of exactly `size` bytes.
std::string padded(std::size_t size) {
  const std::string head = R"({"name":"a","pad":")";
  // The head is 19 bytes and the closing quote and brace are 2, so size must be at least 21;
  // padded(25) has four x's.
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(ProbeTest, Answers) {
  struct Case {
    const char* name;
    std::string answer;
    ProbeResult want;
  };
  // Each want is {Name, Version, Found}, as the first case shows; {} means not found with empty
  // strings.
  const Case cases[] = {
      {"only an agent object with a version",
       httpAnswer(R"({"agent":{"version":"2.9"}})"),
       {"", "2.9", true}},
      {"HTML page", httpAnswer("<html><body>hello</body></html>", "text/html"), {}},
      {"JSON without name or version", httpAnswer(R"({"ok":true})"), {}},
      {"error status still read",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 24\r\n\r\n" +
           std::string(R"({"name":"other-service"})"),
       {"other-service", "", true}},
      {"body of exactly the limit", httpAnswer(padded(kProbeBodyLimit)), {"a", "", true}},
      {"body over the limit is cut and undecodable", httpAnswer(padded(kProbeBodyLimit + 1)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileServer server;
    server.PutRaw(kStatusPath, c.answer);
    // A 2-second limit per case keeps a misbehaving case from stalling the table.
    const ProbeResult result = Probe(server.Port(), 2s);
    EXPECT_EQ(result.Found, c.want.Found);
    EXPECT_EQ(result.Name, c.want.Name);
    EXPECT_EQ(result.Version, c.want.Version);
  }
}

TEST(ProbeTest, SilentServerGivesUpAtTheLimit) {
  FileServer server;
  // kNoHeaders makes the server take the request and never answer, so only the time limit ends the
  // probe.
  server.Put(kStatusPath, "", testing::Fault::kNoHeaders);
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult result = Probe(server.Port(), 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.Found);
  // The probe waits at least its 300 ms limit and gives up well before 3 s.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  // The request did reach the server, so the wait was for an answer, not for a connection.
  EXPECT_GE(server.Hits(kStatusPath), 1);
}

TEST(ProbeTest, NothingListeningFailsWithoutWaiting) {
  int port = 0;
  {
    // The server closes at the end of this block, leaving a port that was just in use and now has
    // nothing listening.
    const FileServer closed;
    port = closed.Port();
  }
  const auto start = std::chrono::steady_clock::now();
  const ProbeResult result = Probe(port);
  EXPECT_FALSE(result.Found);
  // A refused connection must fail fast, not wait out a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(DecodeStatusTest, Bodies) {
  struct Case {
    const char* body;
    bool found;
    const char* name;
    const char* version;
  };
  // An empty top-level version falls back to agent.version, which is used only then; a non-object
  // agent or non-string agent.version leaves Version empty but still found; a null name counts as
  // absent, while a numeric name or array version rejects the body; a non-object top level,
  // trailing text and an empty body are rejected.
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
    // ASSERT stops the case here, so result is never dereferenced when it is absent.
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
