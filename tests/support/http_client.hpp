// A small HTTP client for black-box tests (libcurl underneath): plain
// HTTP/1.1, HTTP/1.1 over TLS and HTTP/2 over TLS, with the certificate
// checked against a given CA file or not at all.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kavrolab::testing {

enum class Wire { kHttp1, kHttps1, kHttp2 };

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool sendBody = false;  // send `body` even when empty
  std::string host;       // overrides the Host header (":authority" in HTTP/2)
  std::string caFile;     // verify the server against this CA; empty: no verification
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

struct HttpResponse {
  int status = 0;  // 0 when the exchange failed
  std::string error;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  long httpVersion = 0;  // 11 or 20

  // The first value of `name` (lower case), or "" when absent.
  [[nodiscard]] std::string Header(const std::string& name) const;
  // Every value of `name`, in order.
  [[nodiscard]] std::vector<std::string> Headers(const std::string& name) const;
};

HttpResponse Fetch(Wire wire, int port, const HttpRequest& request);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace kavrolab::testing
