// The server's TLS context, without OpenSSL's headers: the owning handle,
// and the source the listener takes it from.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace kavrolab::server {

struct SslContextFree {
  void operator()(ssl_ctx_st* ctx) const;
};
using SslContextPtr = std::unique_ptr<ssl_ctx_st, SslContextFree>;

using TlsContextMaker = std::function<base::Result<SslContextPtr>()>;

// A context ready from the start, or made once when first needed: plain
// HTTP does not wait for it, and a TLS connection that comes before it is
// made waits until it is.
class TlsContextSource {
 public:
  TlsContextSource() = default;  // no TLS: handshakes are refused
  explicit TlsContextSource(SslContextPtr ready);
  explicit TlsContextSource(TlsContextMaker maker);
  TlsContextSource(const TlsContextSource&) = delete;
  TlsContextSource& operator=(const TlsContextSource&) = delete;

  // Makes the context unless that happened already; the error of making it.
  [[nodiscard]] base::Status Prepare();
  // The context, made now if need be; null without TLS or when making failed.
  [[nodiscard]] ssl_ctx_st* Get();

 private:
  std::once_flag once_;
  TlsContextMaker maker_;
  SslContextPtr context_;
  std::optional<base::Error> error_;
};

}  // namespace kavrolab::server
