// The shared-port listener: one TCP port on which every connection is told
// apart by its first byte. 0x16 starts a TLS handshake (ALPN "h2" leads to
// HTTP/2, anything else to HTTP/1.1 over TLS); any other byte starts plain
// HTTP/1.1. Every request of every kind reaches the one Handler.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "server/http_types.hpp"
#include "server/tls_context.hpp"

namespace kavrolab::server {

// Largest body a handler is given whole: 16 MiB plus the one byte that
// proves a body longer than the API's 16 MiB limit.
inline constexpr std::size_t kDefaultMaxBodyBytes = 16 * 1024 * 1024 + 1;
inline constexpr std::size_t kDefaultMaxHeaderBytes = 65'536;

// The code of the error Start returns when the port is taken.
inline constexpr std::string_view kPortInUseCode = "SERVER_PORT_IN_USE";

// Receives the errors the HTTP layers report (malformed requests, HTTP/2
// protocol errors), one text each.
using ErrorLog = std::function<void(std::string_view)>;

struct ServerConfig {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port; see Server::port()
  Handler handler;
  // PEM texts: the certificate chain (leaf, then CA) and its private key.
  // Without them, connections that start a TLS handshake are closed.
  std::string certificateChainPem;
  std::string privateKeyPem;
  // Or what makes the context (server/tls.hpp), in place of the PEM texts:
  // called once, by PrepareTls or the first TLS connection, whichever comes
  // first, so that the port opens without waiting for it.
  TlsContextMaker makeTlsContext;
  // Bodies longer than this are cut here and marked Request::bodyTruncated.
  std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
  std::size_t maxHeaderBytes = kDefaultMaxHeaderBytes;
  int ioThreads = 2;
  // Time for a new connection's first byte.
  std::chrono::milliseconds firstByteTimeout = std::chrono::seconds(10);
  // Time for the TLS handshake, counted from the first byte.
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
  // Time for an HTTP/1.1 request's header, counted from its first byte.
  std::chrono::milliseconds readHeaderTimeout = std::chrono::seconds(15);
  // Time a connection may sit between requests (HTTP/1.1) or without open
  // streams (HTTP/2).
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
  // Empty: LogHttpError.
  ErrorLog errorLog;
};

// True when `error` is, or wraps, the port-in-use error of Start.
[[nodiscard]] bool IsPortInUse(const base::Error& error);

// The log message for an error text of the HTTP layers: "http: <text>"
// with the text trimmed, or nothing for texts about TLS handshake errors.
[[nodiscard]] std::optional<std::string> HttpErrorMessage(std::string_view text);

// The default ErrorLog: logs HttpErrorMessage(text), if any, as a WARN line.
void LogHttpError(std::string_view text);

class Server {
 public:
  explicit Server(ServerConfig config);
  // Shuts down at once if still running.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the socket and starts serving on the server's own threads; returns
  // at once. A taken port gives an error for which IsPortInUse holds, with
  // the text "port sudah dipakai: <listen error>"; other listen errors and
  // bad TLS material are returned as they are.
  [[nodiscard]] base::Status Start();

  // After Start: makes the TLS context now, unless it is made already; the
  // error of making it.
  [[nodiscard]] base::Status PrepareTls();

  // Stops accepting (new connections are refused), closes idle connections,
  // lets requests in progress finish until `deadline`, then closes the rest
  // and joins every thread of the server. Later calls do nothing. Must not
  // be called from a handler running on the server's own threads.
  void Shutdown(std::chrono::steady_clock::time_point deadline);

  // The bound port once started (useful with port 0), else 0.
  [[nodiscard]] int port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrolab::server
