// A small HTTPS server on 127.0.0.1 for browser tests: serves a given chain
// and key, answers every request with 204 and remembers each request line.
// A request line only arrives after the browser accepted the certificate.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavrolab::certs::testing {

class TlsTestServer {
 public:
  TlsTestServer(const std::string& chainPEM, const std::string& keyPEM);
  ~TlsTestServer();  // stops the server and joins its thread
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  [[nodiscard]] unsigned short port() const { return port_; }
  [[nodiscard]] std::vector<std::string> RequestLines() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  unsigned short port_ = 0;
  std::thread thread_;
};

}  // namespace kavrolab::certs::testing
