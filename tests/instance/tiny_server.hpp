// A one-answer HTTP server on 127.0.0.1 port 0 for probe tests: it reads each
// request head, remembers it, and writes a fixed answer (or nothing at all),
// over plain TCP or TLS with a throwaway self-signed certificate.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavrolab::instancetest {

class TinyServer {
 public:
  enum class Mode { kAnswer, kSilent };
  enum class Transport { kPlain, kTls };

  TinyServer(std::string answer, Mode mode = Mode::kAnswer,
             Transport transport = Transport::kPlain);
  ~TinyServer();
  TinyServer(const TinyServer&) = delete;
  TinyServer& operator=(const TinyServer&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // The request heads received so far.
  [[nodiscard]] std::vector<std::string> requests() const;

  // A complete HTTP/1.1 answer with `body`.
  static std::string Answer(const std::string& body,
                            const std::string& contentType = "application/json");

 private:
  boost::asio::awaitable<void> accept();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  template <typename Stream>
  boost::asio::awaitable<void> exchange(Stream& stream);

  const std::string answer_;
  const Mode mode_;
  const Transport transport_;
  // Before io_: connections still pending when io_ goes hold its streams.
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace kavrolab::instancetest
