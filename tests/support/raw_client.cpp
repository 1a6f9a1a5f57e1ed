/*
 * RawClient owns one loopback socket and its own io_context. Send and ShutdownSend act
 * synchronously. Both read methods run a chained async read for a bounded time and add to one
 * buffer that later reads extend. SplitTlsClient keeps OpenSSL off the socket through two memory
 * BIOs: what OpenSSL writes out goes to the socket in writes of at most `piece` bytes, and socket
 * reads feed the input BIO when OpenSSL asks for more.
 */
#include "support/raw_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <memory>

namespace kavrolab::testing {
namespace {

boost::asio::ip::tcp::endpoint loopback(int port) {
  return {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
}

}  // namespace

// A failed connect leaves connected() false instead of throwing.
RawClient::RawClient(int port) : socket_(io_) {
  boost::system::error_code ec;
  socket_.connect(loopback(port), ec);
  connected_ = !ec;
}

void RawClient::Send(std::string_view bytes) {
  boost::system::error_code ec;
  boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
}

void RawClient::ShutdownSend() {
  boost::system::error_code ec;
  socket_.shutdown(boost::asio::socket_base::shutdown_send, ec);
}

// Each completion appends what arrived, even with an error, and starts the next read unless
// `enough` holds. An abort from cancel leaves closed_ false; end of stream or a reset sets it. The
// handler holds its own share of the buffer.
void RawClient::readSome(const std::function<bool()>& enough, std::chrono::milliseconds timeout) {
  if (closed_ || enough()) {
    return;
  }
  auto buffer = std::make_shared<std::array<char, 16384>>();
  std::function<void()> next;
  next = [&] {
    socket_.async_read_some(boost::asio::buffer(*buffer),
                            [&, buffer](const boost::system::error_code& ec, std::size_t n) {
                              received_.append(buffer->data(), n);
                              if (ec) {
                                closed_ = ec != boost::asio::error::operation_aborted;
                                return;
                              }
                              if (!enough()) {
                                next();
                              }
                            });
  };
  next();
  // A run that ran out of work leaves the context stopped, and restart is needed before it can run
  // again.
  io_.restart();
  io_.run_for(timeout);
  // A context that is not stopped means a read is still pending.
  if (!io_.stopped()) {
    // Timed out with a read pending: cancel it and let it finish.
    socket_.cancel();
    io_.restart();
    // Runs the aborted handler to its end, so no handler refers to `next` or `enough` after this
    // returns.
    io_.run();
  }
}

std::string RawClient::ReadUntilClosed(std::chrono::milliseconds timeout) {
  // `enough` never holds, so this reads until the peer closes or the time runs out.
  readSome([] { return false; }, timeout);
  return received_;
}

std::string RawClient::ReadUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  readSome([&] { return received_.find(marker) != std::string::npos; }, timeout);
  return received_;
}

// No delay makes each piece leave as its own segment. SSL_set_bio gives both BIOs to ssl_, which
// frees them with itself. The ALPN list is in wire form, a length byte then the name, and sizeof
// less one drops the literal's trailing zero.
SplitTlsClient::SplitTlsClient(int port, std::size_t piece) : socket_(io_), piece_(piece) {
  socket_.connect(loopback(port));
  socket_.set_option(boost::asio::ip::tcp::no_delay(true));
  SSL_set_bio(ssl_, in_, out_);
  SSL_set_connect_state(ssl_);
  static const unsigned char kHttp11[] = "\x08http/1.1";
  SSL_set_alpn_protos(ssl_, kHttp11, sizeof kHttp11 - 1);
}

SplitTlsClient::~SplitTlsClient() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

// Each step's output is flushed first. Needing input pulls one socket read into the input BIO and
// retries, and any other outcome returns false.
bool SplitTlsClient::Handshake() {
  for (;;) {
    const int rc = SSL_do_handshake(ssl_);
    sendPending();
    if (rc == 1) {
      return true;
    }
    if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ || !receive()) {
      return false;
    }
  }
}

// ASSERT_EQ returns from this function on failure, so later parts are not written.
void SplitTlsClient::Write(const std::vector<std::string>& parts) {
  for (const auto& part : parts) {
    ASSERT_EQ(SSL_write(ssl_, part.data(), static_cast<int>(part.size())),
              static_cast<int>(part.size()));
  }
  sendPending();
}

std::string SplitTlsClient::ReadUntilClosed() {
  std::string plain;
  std::array<char, 4096> chunk;
  for (;;) {
    const int n = SSL_read(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    if (n > 0) {
      plain.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ || !receive()) {
      return plain;
    }
  }
}

// For example, 100 pending bytes with a piece of 30 go out as writes of 30, 30, 30 and 10.
void SplitTlsClient::sendPending() {
  std::array<char, 16384> pending;
  for (int n; (n = BIO_read(out_, pending.data(), static_cast<int>(pending.size()))) > 0;) {
    for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += piece_) {
      boost::asio::write(socket_,
                         boost::asio::buffer(pending.data() + at,
                                             std::min(piece_, static_cast<std::size_t>(n) - at)));
    }
  }
}

// False on a socket error, including the server closing the connection.
bool SplitTlsClient::receive() {
  std::array<char, 16384> bytes;
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(boost::asio::buffer(bytes), ec);
  return !ec && BIO_write(in_, bytes.data(), static_cast<int>(n)) == static_cast<int>(n);
}

}  // namespace kavrolab::testing
