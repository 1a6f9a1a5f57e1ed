// The small server of the tests and benchmarks: a listener on 127.0.0.1
// and an ephemeral port, plain HTTP/1.1 or HTTP/1.1 over TLS, that serves
// bodies and files put into it by path, with faults on demand (404, a short
// body, no length, a stall), or exact answer bytes. It remembers every
// request head as it came. It also accepts requests in the absolute form a
// forward proxy receives ("GET http://host/path"), serving them by their
// path and counting them, so a test can point a proxy variable at it and see
// that a client went through it. Request bodies are read by their
// Content-Length only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavrolab::testing {

enum class Fault {
  kNone,
  kNotFound,         // 404 with a short body
  kTruncated,        // announces the full length, sends half the body, closes
  kNoContentLength,  // sends the body with "Connection: close" and no length
  kStall,            // sends the headers, then nothing until the server ends
  kNoHeaders,        // reads the request and never answers until the server ends
};

class FileServer {
 public:
  // Plain HTTP. A TLS handshake that comes in is hung up on at once, as a
  // real plain server would.
  FileServer();
  // HTTPS with the certificate chain `chainPem` (the leaf first) and the
  // leaf's private key `keyPem`.
  FileServer(const std::string& chainPem, const std::string& keyPem);
  ~FileServer();  // stops, closes every connection, joins
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // "http://127.0.0.1:<port>" ("https://" with TLS)
  [[nodiscard]] std::string BaseURL() const;
  [[nodiscard]] int Port() const;

  // Serves `body` at `path` (starting with "/") from now on.
  void Put(std::string path, std::string body, Fault fault = Fault::kNone);
  // Serves the file at `file` (read from disk in chunks on each request).
  void PutFile(std::string path, std::filesystem::path file, Fault fault = Fault::kNone);
  // Answers `path` with exactly `bytes` and then closes the connection,
  // since the server cannot know where such an answer ends.
  void PutRaw(std::string path, std::string bytes);

  // Requests seen for `path` (the query is not part of the path).
  [[nodiscard]] int Hits(std::string_view path) const;
  // Every request head (the request line and header fields up to the empty
  // line) received so far, in order, byte for byte.
  [[nodiscard]] std::vector<std::string> RequestHeads() const;
  // Requests that came in absolute form, as sent to a forward proxy, and
  // the hosts they named, in order.
  [[nodiscard]] int ProxyHits() const;
  [[nodiscard]] std::vector<std::string> ProxiedHosts() const;
  // The "User-Agent" of the last request for `path` ("" when none).
  [[nodiscard]] std::string LastUserAgent(std::string_view path) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrolab::testing
