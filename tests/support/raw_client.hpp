// Byte-level clients for what no HTTP client sends: malformed requests,
// pipelined ones, a half-closed connection (RawClient), and TLS records cut
// at any byte (SplitTlsClient). Real HTTP traffic goes through
// http_client.hpp.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrolab::testing {

// A plain TCP client on 127.0.0.1 that writes bytes and reads what comes back.
class RawClient {
 public:
  explicit RawClient(int port);

  [[nodiscard]] bool connected() const { return connected_; }
  void Send(std::string_view bytes);
  void ShutdownSend();
  // Reads until the server closes the connection or `timeout` passes;
  // closed() then tells which. Returns everything received so far.
  std::string ReadUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Reads until the data received so far contains `marker` (or timeout).
  std::string ReadUntil(std::string_view marker,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  void readSome(const std::function<bool()>& enough, std::chrono::milliseconds timeout);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string received_;
  bool connected_ = false;
  bool closed_ = false;
};

// A TLS client (ALPN http/1.1, no certificate check) whose ciphertext goes
// to the server in writes of `piece` bytes each, so that the server sees
// records cut anywhere and several records in one read.
class SplitTlsClient {
 public:
  SplitTlsClient(int port, std::size_t piece);
  ~SplitTlsClient();
  SplitTlsClient(const SplitTlsClient&) = delete;
  SplitTlsClient& operator=(const SplitTlsClient&) = delete;

  bool Handshake();
  // Each part becomes records of its own; they go out together.
  void Write(const std::vector<std::string>& parts);
  // The plaintext until the server ends the session.
  std::string ReadUntilClosed();

 private:
  void sendPending();
  bool receive();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::size_t piece_;
  SSL_CTX* ctx_ = SSL_CTX_new(TLS_client_method());
  SSL* ssl_ = SSL_new(ctx_);
  BIO* in_ = BIO_new(BIO_s_mem());
  BIO* out_ = BIO_new(BIO_s_mem());
};

}  // namespace kavrolab::testing
