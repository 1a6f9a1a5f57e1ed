// The request and response that both HTTP servers (HTTP/1.1 and HTTP/2) hand
// to the one request handler. The handler answers through a Respond callback,
// so it may finish on another thread: a handler that waits (for the Arduino
// CLI, say) never holds up the connection's I/O or any other request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace kavrolab::server {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or "" when absent.
  [[nodiscard]] std::string_view Get(std::string_view name) const;
  [[nodiscard]] bool Has(std::string_view name) const;
  // Adds a field, keeping any earlier ones of the same name.
  void Add(std::string name, std::string value);
  // Replaces all fields of `name` with one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);

  [[nodiscard]] const std::vector<Field>& fields() const { return fields_; }
  [[nodiscard]] bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

using base::EqualsIgnoreCase;

enum class Protocol { kHttp11, kHttp2 };

struct Request {
  std::string method;
  std::string target;    // the request target as sent
  std::string path;      // percent-decoded path, without the query
  std::string rawQuery;  // after "?", undecoded
  std::string host;      // the Host header, or ":authority" in HTTP/2
  Headers headers;
  std::string body;
  // The body was longer than the server's body cap; `body` holds the first
  // cap + 1 bytes only, so any size check on it still fails as it should.
  bool bodyTruncated = false;
  bool secure = false;  // arrived over TLS
  Protocol protocol = Protocol::kHttp11;
  std::string remoteAddress;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

// Sends the response. Call exactly once, from any thread.
using Respond = std::function<void(Response)>;
using Handler = std::function<void(std::shared_ptr<const Request>, Respond)>;

}  // namespace kavrolab::server
