// The tiny probe-test server: Asio coroutines on one thread, a self-signed
// P-256 certificate made with OpenSSL for the TLS variant.
#include "tiny_server.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace kavrolab::instancetest {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Gives the TLS context a fresh self-signed certificate for 127.0.0.1.
void selfSign(asio::ssl::context& tls) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key == nullptr || cert == nullptr) {
    throw std::runtime_error("cannot make a test certificate");
  }
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(tls.native_handle(), cert);
  SSL_CTX_use_PrivateKey(tls.native_handle(), key);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

TinyServer::TinyServer(std::string answer, Mode mode, Transport transport)
    : answer_(std::move(answer)), mode_(mode), transport_(transport) {
  if (transport_ == Transport::kTls) {
    selfSign(tls_);
  }
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TinyServer::~TinyServer() {
  io_.stop();
  thread_.join();
}

std::vector<std::string> TinyServer::requests() const {
  const std::lock_guard lock(mu_);
  return requests_;
}

std::string TinyServer::Answer(const std::string& body, const std::string& contentType) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

asio::awaitable<void> TinyServer::accept() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TinyServer::serve(tcp::socket socket) {
  try {
    if (transport_ == Transport::kTls) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), tls_);
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      co_await exchange(stream);
    } else {
      co_await exchange(socket);
    }
  } catch (const std::exception&) {
    // The client went away or spoke another protocol: nothing to do.
  }
}

template <typename Stream>
asio::awaitable<void> TinyServer::exchange(Stream& stream) {
  std::string head(1, '\0');
  co_await asio::async_read(stream, asio::buffer(head), asio::use_awaitable);
  if (head[0] == 0x16) {
    co_return;  // a TLS handshake on the plain server: hang up at once, like a real one
  }
  co_await asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n",
                                  asio::use_awaitable);
  {
    const std::lock_guard lock(mu_);
    requests_.push_back(head);
  }
  if (mode_ == Mode::kSilent) {
    // Hold the connection without a word until the client gives up.
    char byte = 0;
    for (;;) {
      co_await stream.async_read_some(asio::buffer(&byte, 1), asio::use_awaitable);
    }
  }
  co_await asio::async_write(stream, asio::buffer(answer_), asio::use_awaitable);
}

}  // namespace kavrolab::instancetest
