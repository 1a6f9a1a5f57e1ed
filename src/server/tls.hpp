// TLS for the shared port, driven by hand over memory BIOs: the connection
// reads ciphertext from the socket into the channel and sends whatever the
// channel produces. No socket is tied to OpenSSL, so the bytes already read
// to tell TLS from plain HTTP simply go first, and an idle connection keeps
// no record buffers (OpenSSL releases them between records).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "server/tls_context.hpp"

namespace kavrolab::server {

// A server context without its certificate yet: TLS 1.2 at least, ALPN
// preferring "h2" over "http/1.1".
[[nodiscard]] base::Result<SslContextPtr> MakeServerTlsContext();

// Gives the context its certificate chain (leaf first) and the leaf's key.
[[nodiscard]] base::Status UseCertificate(SSL_CTX* ctx, std::span<X509* const> chain,
                                          EVP_PKEY* key);

// Both, from a PEM certificate chain and a PEM private key.
[[nodiscard]] base::Result<SslContextPtr> MakeServerTlsContext(std::string_view chainPem,
                                                               std::string_view keyPem);

// One server-side TLS session.
class TlsChannel {
 public:
  enum class Step { kDone, kWantMore, kFailed };

  explicit TlsChannel(SSL_CTX* ctx);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  [[nodiscard]] bool valid() const { return ssl_ != nullptr; }
  [[nodiscard]] bool established() const { return established_; }

  // Hands ciphertext from the peer to the session.
  void Feed(std::string_view ciphertext);
  [[nodiscard]] Step Handshake();
  // Decrypts into `buffer`: the number of bytes, 0 when more ciphertext is
  // needed, or -1 when the peer closed the session or broke the protocol.
  [[nodiscard]] int Read(char* buffer, int size);
  // Encrypts application data; false when the session is broken.
  bool Write(std::string_view plaintext);
  // Queues the close_notify alert.
  void Shutdown();
  // Appends the ciphertext waiting to be sent; false when there is none.
  bool TakeOutput(std::string& out);
  // The negotiated application protocol ("h2", "http/1.1" or "").
  [[nodiscard]] std::string_view alpn() const;

 private:
  SSL* ssl_ = nullptr;
  BIO* out_ = nullptr;  // owned by ssl_
  BIO* in_ = nullptr;   // owned by ssl_
  bool established_ = false;
};

}  // namespace kavrolab::server
