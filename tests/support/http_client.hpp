// The HTTP client of the tests (libcurl underneath): plain HTTP/1.1,
// HTTP/1.1 over TLS and HTTP/2 over TLS to a port on 127.0.0.1, one exchange
// at a time through Fetch or several at once through Multi. The server's
// certificate is checked against a given CA or not at all. For bytes no HTTP
// client would send, see raw_client.hpp.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kavrolab::testing {

enum class Wire { kHttp1, kHttps1, kHttp2 };

struct HttpRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  bool sendBody = false;  // send `body` even when empty
  std::string host{};     // overrides the Host header (":authority" in HTTP/2)
  // The server is verified against the CA file `caFile`, else against the
  // PEM text `caPem`; with neither it is not verified.
  std::string caFile{};
  std::string caPem{};
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

struct HttpResponse {
  int status = 0;     // 0 when no answer arrived
  std::string error;  // why the exchange failed; empty when it did not
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  long httpVersion = 0;  // 11 or 20

  // The first value of `name` (lower case), or "" when absent.
  [[nodiscard]] std::string Header(const std::string& name) const;
  // Every value of `name`, in order.
  [[nodiscard]] std::vector<std::string> Headers(const std::string& name) const;
};

HttpResponse Fetch(Wire wire, int port, const HttpRequest& request);

// One exchange that a Multi drives alongside others. Either may end first.
class Transfer {
 public:
  Transfer(Wire wire, int port, HttpRequest request);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  [[nodiscard]] bool done() const;
  // Complete once done() holds.
  [[nodiscard]] const HttpResponse& response() const;

  struct Easy;

 private:
  friend class Multi;
  friend HttpResponse Fetch(Wire wire, int port, const HttpRequest& request);
  std::unique_ptr<Easy> easy_;
};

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
  friend class Transfer;
  void remove(Transfer& transfer);

  struct State;
  std::unique_ptr<State> state_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

}  // namespace kavrolab::testing
