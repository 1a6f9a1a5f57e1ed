// Bytes no HTTP client should send get a clear answer or a closed
// connection, never a crash or a hang, and the agent keeps serving.
#include <gtest/gtest.h>

#include "support/agent_process.hpp"
#include "support/raw_client.hpp"

namespace kavrolab {
namespace {

using testing::RawClient;
using testing::RunningAgent;
using testing::Wire;

TEST(BadInputTest, EveryOddConnectionEndsAndTheAgentStaysUp) {
  RunningAgent agent;
  const std::string hugeHeader =
      "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(70'000, 'a') +
      "\r\n\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string replyStartsWith;  // empty: any reply, or none
  };
  const Case cases[] = {
      {"garbage", "\x01\x02\x03 not http at all\r\n\r\n", "HTTP/1.1 400"},
      {"http2 preface on plain", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 400"},
      {"truncated TLS record", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), ""},
      {"TLS byte then nothing", std::string("\x16", 1), ""},
      {"oversize headers", hugeHeader, "HTTP/1.1 431"},
      {"bad percent-encoding", "GET /v1/%zz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    // The bytes, then the end of the sending side; what came back until the
    // agent closed the connection or two seconds passed.
    RawClient raw(agent.port());
    ASSERT_TRUE(raw.connected()) << c.name;
    raw.Send(c.bytes);
    raw.ShutdownSend();
    const std::string reply = raw.ReadUntilClosed(std::chrono::seconds(2));
    if (!c.replyStartsWith.empty()) {
      EXPECT_EQ(reply.rfind(c.replyStartsWith, 0), 0u) << c.name << ": " << reply.substr(0, 80);
    }
    for (const Wire wire : {Wire::kHttp1, Wire::kHttps1, Wire::kHttp2}) {
      EXPECT_EQ(agent.Fetch(wire, {.path = "/favicon.ico"}).status, 204) << c.name;
    }
  }
  EXPECT_EQ(agent.process().WaitFor(std::chrono::milliseconds(0)), std::nullopt) << "crashed";
}

}  // namespace
}  // namespace kavrolab
