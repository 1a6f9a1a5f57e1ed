/*
 * Runs a TLS listener on an ephemeral loopback port, inside its own io_context thread. The
 * constructor loads the chain and key into the shared TLS context, binds, records the port and
 * queues the accept coroutine, and only then starts the thread. Each accepted socket gets its own
 * session coroutine. Sessions append request lines under mu, and RequestLines copies them under
 * the same lock. The destructor stops the loop and joins the thread.
 */
#include "tls_test_server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/ssl.hpp>

namespace kavrolab::certs::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Errors come back as values, so a failed handshake or a closed connection ends a detached
// coroutine quietly instead of throwing.
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kNoContent = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";

}  // namespace

struct TlsTestServer::State {
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  std::mutex mu;
  std::vector<std::string> requests;

  asio::awaitable<void> session(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    auto [handshakeError] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
    // A client that rejects the certificate fails here, so nothing is recorded for it.
    if (handshakeError) {
      co_return;
    }
    std::string buffer;
    for (;;) {
      auto [readError, n] = co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer),
                                                            "\r\n\r\n", kNoThrow);
      if (readError) {
        co_return;
      }
      {
        std::lock_guard lock(mu);
        requests.push_back(buffer.substr(0, buffer.find("\r\n")));
      }
      // The read can pull in bytes past the blank line; erasing only n keeps them for the next
      // request on the same connection.
      buffer.erase(0, n);
      auto [writeError, written] =
          co_await asio::async_write(stream, asio::buffer(kNoContent), kNoThrow);
      if (writeError) {
        co_return;
      }
    }
  }

  asio::awaitable<void> accept(tcp::acceptor acceptor) {
    for (;;) {
      auto [error, socket] = co_await acceptor.async_accept(kNoThrow);
      if (error) {
        co_return;
      }
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

TlsTestServer::TlsTestServer(const std::string& chainPEM, const std::string& keyPEM)
    : state_(std::make_unique<State>()) {
  state_->tls.use_certificate_chain(asio::buffer(chainPEM));
  state_->tls.use_private_key(asio::buffer(keyPEM), asio::ssl::context::pem);
  tcp::acceptor acceptor(state_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(state_->io, state_->accept(std::move(acceptor)), asio::detached);
  // The queued accept gives run pending work, so it does not return at once.
  thread_ = std::thread([this] { state_->io.run(); });
}

TlsTestServer::~TlsTestServer() {
  state_->io.stop();
  thread_.join();
}

std::vector<std::string> TlsTestServer::RequestLines() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

}  // namespace kavrolab::certs::testing
