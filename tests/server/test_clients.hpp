// Clients for the server tests: libcurl for real HTTP/1.1, HTTPS and HTTP/2
// traffic (one-shot or several transfers at once), and a raw TCP client for
// byte-level cases.
#pragma once

#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kavrolab::testing {

enum class HttpMode { kPlain, kTls11, kTls2 };

struct FetchOptions {
  HttpMode mode = HttpMode::kPlain;
  std::string method = "GET";
  std::string body{};  // sent when not empty (or when method is POST)
  std::vector<std::string> headers{};
};

// One transfer with its own easy handle; use alone through Fetch or several
// at once through Multi.
class Transfer {
 public:
  // `caPem` is trusted for the HTTPS modes.
  Transfer(int port, const std::string& target, const FetchOptions& options,
           const std::string& caPem);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  [[nodiscard]] CURL* handle() const { return easy_; }
  void Finish(CURLcode result);

  bool done = false;
  CURLcode result = CURLE_OK;
  long status = 0;
  long httpVersion = 0;  // CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_2_0
  std::string body;
  std::string headers;  // the raw header block(s)

 private:
  CURL* easy_ = nullptr;
  curl_slist* headerList_ = nullptr;
  std::string requestBody_;
};

std::unique_ptr<Transfer> Fetch(int port, const std::string& target,
                                const FetchOptions& options = {}, const std::string& caPem = {});

// Drives several transfers at once; HTTP/2 transfers to the same server
// share one connection.
class Multi {
 public:
  Multi();
  ~Multi();
  Multi(const Multi&) = delete;
  Multi& operator=(const Multi&) = delete;

  void Add(Transfer& transfer);
  // Runs the transfers until `condition` holds or `timeout` passes; returns
  // whether it held.
  bool RunUntil(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  CURLM* multi_;
  std::vector<Transfer*> transfers_;
};

// A plain TCP client that writes bytes and reads what comes back.
class RawClient {
 public:
  explicit RawClient(int port);

  [[nodiscard]] bool connected() const { return connected_; }
  void Send(std::string_view bytes);
  void ShutdownSend();
  // Reads until the server closes the connection or `timeout` passes.
  // closed() then tells which.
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

}  // namespace kavrolab::testing
