// TLS for the shared port, driven by hand: the connection reads ciphertext
// from the socket and feeds it to the channel, and the channel writes its
// records straight into the connection's output. No socket is tied to
// OpenSSL, so the bytes already read to tell TLS from plain HTTP simply go
// first; and no buffer of OpenSSL's own holds ciphertext in between, so an
// idle connection keeps none (OpenSSL releases its record buffers between
// records).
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

  // Records the session produces are appended to `output`, which must
  // outlive the channel.
  TlsChannel(SSL_CTX* ctx, std::string& output);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  [[nodiscard]] bool valid() const { return ssl_ != nullptr; }
  [[nodiscard]] bool established() const { return established_; }

  // Hands ciphertext from the peer to the session without copying it: the
  // calls that follow read from `ciphertext`, which must stay valid until
  // KeepUnread.
  void Feed(std::string_view ciphertext);
  // Copies whatever the session has not read of what was fed, so that the
  // caller may reuse its buffer.
  void KeepUnread();
  [[nodiscard]] Step Handshake();
  // Decrypts into `buffer`: the number of bytes, 0 when more ciphertext is
  // needed, or -1 when the peer closed the session or broke the protocol.
  [[nodiscard]] int Read(char* buffer, int size);
  // Encrypts application data; false when the session is broken.
  bool Write(std::string_view plaintext);
  // Queues the close_notify alert.
  void Shutdown();
  // The negotiated application protocol ("h2", "http/1.1" or "").
  [[nodiscard]] std::string_view alpn() const;

  // What the session's BIO reads from and writes to.
  struct Buffers {
    std::string_view input;  // fed and not read yet
    std::string kept;        // holds `input` after KeepUnread
    std::string* output = nullptr;
  };

 private:
  SSL* ssl_ = nullptr;
  Buffers buffers_;
  bool established_ = false;
};

}  // namespace kavrolab::server
