/*
 * Builds the server's OpenSSL context (TLS 1.2 minimum, ALPN through nghttp2, optional PEM chain
 * and key) and wraps each connection's SSL object in a TlsChannel that never touches a socket. A
 * custom memory BIO links OpenSSL to two buffers: Feed hands in received ciphertext as a view, and
 * Handshake, Read and Write drive OpenSSL, which pulls from that view and appends its output to
 * the caller's string. KeepUnread must run before the caller's buffer is reused so that leftover
 * bytes survive.
 */
#include "server/tls.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "base/format.hpp"

namespace kavrolab::server {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A server does not need a big session cache for one local web page.
constexpr long kSessionCacheSize = 1024;

// Takes the oldest queued error, then empties the queue so stale entries are not blamed on a later
// call.
std::string opensslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown error";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

base::Error tlsError(std::string_view what) {
  return base::Error(base::Format("TLS configuration: %s: %s", what, opensslError()));
}

std::unique_ptr<BIO, BioFree> memoryBio(std::string_view text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  // nghttp2 picks "h2" first, then "http/1.1"; a client offering neither is
  // still served, as HTTP/1.1 without ALPN.
  unsigned char* chosen = nullptr;
  // NOACK declines ALPN without failing the handshake, so the connection goes on and alpn()
  // returns empty.
  if (nghttp2_select_next_protocol(&chosen, outlen, in, inlen) < 0) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::unique_ptr<X509, X509Free> readCertificate(BIO* bio) {
  return std::unique_ptr<X509, X509Free>(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
}

// Copies at most `size` bytes from the front of the input view and advances it, so a record split
// across Feed calls is consumed piece by piece.
int channelRead(BIO* bio, char* out, std::size_t size, std::size_t* read) {
  auto* buffers = static_cast<TlsChannel::Buffers*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (buffers->input.empty()) {
    BIO_set_retry_read(bio);  // wait for more, not the end of the stream
    return 0;
  }
  const std::size_t n = std::min(size, buffers->input.size());
  std::memcpy(out, buffers->input.data(), n);
  buffers->input.remove_prefix(n);
  *read = n;
  return 1;
}

// Never blocks or fails: all ciphertext is appended to the string given to the TlsChannel
// constructor.
int channelWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  auto* buffers = static_cast<TlsChannel::Buffers*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  buffers->output->append(data, size);
  *written = size;
  return 1;
}

// Only FLUSH and PENDING are answered; every other control, EOF queries included, gets 0.
long channelControl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return static_cast<long>(static_cast<TlsChannel::Buffers*>(BIO_get_data(bio))->input.size());
    default:
      return 0;
  }
}

int channelCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// Made once and kept for the life of the process; OpenSSL only reads it.
const BIO_METHOD* channelMethod() {
  static const BIO_METHOD* const method = [] {
    // A fresh index with BIO_TYPE_SOURCE_SINK gives the method its own type. If BIO_meth_new
    // fails, the null is cached, and every TlsChannel constructor then returns before storing an
    // SSL object.
    BIO_METHOD* made =
        BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kavrolab TLS channel");
    if (made != nullptr) {
      BIO_meth_set_read_ex(made, channelRead);
      BIO_meth_set_write_ex(made, channelWrite);
      BIO_meth_set_ctrl(made, channelControl);
      BIO_meth_set_create(made, channelCreate);
    }
    return made;
  }();
  return method;
}

}  // namespace

void SslContextFree::operator()(SSL_CTX* ctx) const {
  SSL_CTX_free(ctx);
}

base::Result<SslContextPtr> MakeServerTlsContext() {
  ERR_clear_error();
  SslContextPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    return tlsError("context");
  }
  // Older protocol versions are refused at handshake; renegotiation and compression are off, and
  // the server's cipher order wins.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_sess_set_cache_size(ctx.get(), kSessionCacheSize);
  SSL_CTX_set_alpn_select_cb(ctx.get(), selectAlpn, nullptr);
  return ctx;
}

// The first certificate is the leaf and the rest are added to the chain in order. An empty chain,
// a null key, or a key that does not pair with the leaf each fail with their own message.
base::Status UseCertificate(SSL_CTX* ctx, std::span<X509* const> chain, EVP_PKEY* key) {
  ERR_clear_error();
  if (chain.empty() || SSL_CTX_use_certificate(ctx, chain.front()) != 1) {
    return tlsError("certificate");
  }
  for (X509* extra : chain.subspan(1)) {
    if (SSL_CTX_add1_chain_cert(ctx, extra) != 1) {
      return tlsError("certificate chain");
    }
  }
  if (key == nullptr || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
    return tlsError("private key");
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return tlsError("private key does not match the certificate");
  }
  return base::Ok();
}

base::Result<SslContextPtr> MakeServerTlsContext(std::string_view chainPem,
                                                 std::string_view keyPem) {
  auto ctx = MakeServerTlsContext();
  if (!ctx.ok()) {
    return ctx;
  }
  auto chainBio = memoryBio(chainPem);
  std::vector<std::unique_ptr<X509, X509Free>> chain;
  // Reads until PEM_read_bio_X509 returns null, so an empty or unparsable chain text yields no
  // certificates, and UseCertificate reports that.
  while (auto cert = readCertificate(chainBio.get())) {
    chain.push_back(std::move(cert));
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  auto keyBio = memoryBio(keyPem);
  // A missing or unreadable key leaves this null; UseCertificate turns that into the private-key
  // error.
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  std::vector<X509*> certificates;
  for (const auto& cert : chain) {
    certificates.push_back(cert.get());
  }
  KAVROLAB_RETURN_IF_ERROR(UseCertificate(ctx->get(), certificates, key.get()));
  return ctx;
}

TlsChannel::TlsChannel(SSL_CTX* ctx, std::string& output) {
  buffers_.output = &output;
  const BIO_METHOD* method = channelMethod();
  SSL* ssl = SSL_new(ctx);
  BIO* bio = method == nullptr ? nullptr : BIO_new(method);
  if (ssl == nullptr || bio == nullptr) {
    SSL_free(ssl);
    BIO_free(bio);
    return;
  }
  // The BIO stores the address of buffers_, so buffers_ must stay at this address for as long as
  // ssl_ exists.
  BIO_set_data(bio, &buffers_);
  // One BIO both ways, with a reference for each direction.
  BIO_up_ref(bio);
  // Each set0 call hands over one reference, so SSL_free in the destructor releases both and frees
  // the BIO.
  SSL_set0_rbio(ssl, bio);
  SSL_set0_wbio(ssl, bio);
  SSL_set_accept_state(ssl);
  ssl_ = ssl;
}

TlsChannel::~TlsChannel() {
  SSL_free(ssl_);
}

// Example: with 3 unread bytes and 10 new ones, all 13 are copied into kept and input views them;
// with nothing unread, input simply views the caller's 10 bytes without a copy.
void TlsChannel::Feed(std::string_view ciphertext) {
  if (buffers_.input.empty()) {
    buffers_.input = ciphertext;
    return;
  }
  // Unread bytes from before are in `kept`; the new ones go after them.
  std::string joined;
  joined.reserve(buffers_.input.size() + ciphertext.size());
  joined.append(buffers_.input).append(ciphertext);
  buffers_.kept.swap(joined);
  buffers_.input = buffers_.kept;
}

// After this, input points only into kept. If input already lies inside kept from Feed's join,
// nothing is copied; an empty input releases kept's storage.
void TlsChannel::KeepUnread() {
  if (buffers_.input.empty()) {
    std::string().swap(buffers_.kept);
    return;
  }
  // Bytes still in the caller's buffer are copied; bytes in `kept` stay.
  const std::less_equal<const char*> notAfter;
  const char* kept = buffers_.kept.data();
  const bool inKept = notAfter(kept, buffers_.input.data()) &&
                      notAfter(buffers_.input.data(), kept + buffers_.kept.size());
  if (!inKept) {
    std::string copy(buffers_.input);
    buffers_.kept.swap(copy);
    buffers_.input = buffers_.kept;
  }
}

TlsChannel::Step TlsChannel::Handshake() {
  ERR_clear_error();
  const int rc = SSL_do_handshake(ssl_);
  if (rc == 1) {
    established_ = true;
    return Step::kDone;
  }
  const int error = SSL_get_error(ssl_, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    return Step::kWantMore;
  }
  ERR_clear_error();
  return Step::kFailed;
}

// Returns the bytes read, 0 when more ciphertext is needed, or -1 on error or close; a clean
// close_notify also gives -1.
int TlsChannel::Read(char* buffer, int size) {
  ERR_clear_error();
  const int rc = SSL_read(ssl_, buffer, size);
  if (rc > 0) {
    return rc;
  }
  const int error = SSL_get_error(ssl_, rc);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    return 0;
  }
  ERR_clear_error();
  return -1;
}

// Loops so that texts longer than INT_MAX go out in int-sized chunks, since SSL_write takes an int
// length.
bool TlsChannel::Write(std::string_view plaintext) {
  ERR_clear_error();
  while (!plaintext.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(plaintext.size(), INT_MAX));
    const int rc = SSL_write(ssl_, plaintext.data(), chunk);
    if (rc <= 0) {
      ERR_clear_error();
      return false;
    }
    plaintext.remove_prefix(static_cast<std::size_t>(rc));
  }
  return true;
}

void TlsChannel::Shutdown() {
  // Sends close_notify only after a completed handshake; the peer's reply is not waited for.
  if (established_) {
    ERR_clear_error();
    (void)SSL_shutdown(ssl_);
    ERR_clear_error();
  }
}

// Empty when no ALPN protocol was selected, e.g. the client offered neither "h2" nor "http/1.1".
std::string_view TlsChannel::alpn() const {
  const unsigned char* data = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_, &data, &length);
  if (data == nullptr) {
    return {};
  }
  return {reinterpret_cast<const char*>(data), length};
}

}  // namespace kavrolab::server
