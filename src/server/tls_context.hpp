// The owning handle of a TLS server context, without OpenSSL's headers, so
// that the server's configuration can carry one.
#pragma once

#include <memory>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace kavrolab::server {

struct SslContextFree {
  void operator()(ssl_ctx_st* ctx) const;
};
using SslContextPtr = std::unique_ptr<ssl_ctx_st, SslContextFree>;

}  // namespace kavrolab::server
