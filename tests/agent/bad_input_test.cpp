// Bytes no HTTP client should send get a clear answer or a closed
// connection, never a crash or a hang, and the agent keeps serving.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "agent/running_agent.hpp"

namespace kavrolab {
namespace {

namespace asio = boost::asio;
using testing::RunningAgent;
using testing::Wire;

// Sends `bytes`, then reads until the agent closes the connection or two
// seconds pass; returns what came back.
std::string exchange(int port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::write(socket, asio::buffer(bytes));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string reply;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  socket.non_blocking(true);
  while (std::chrono::steady_clock::now() < deadline) {
    boost::system::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (ec) {
      break;
    }
    reply.append(buffer, n);
  }
  return reply;
}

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
    const std::string reply = exchange(agent.port(), c.bytes);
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
