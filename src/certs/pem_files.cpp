// PEM files of the certificates folder, read and written with OpenSSL's PEM
// and SEC 1 codecs.
#include "certs/pem_files.hpp"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "base/atomic_file.hpp"
#include "base/file_read.hpp"
#include "certs/bundle.hpp"
#include "certs/issue.hpp"

namespace kavrolab::certs {
namespace {

namespace fs = std::filesystem;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Parses exactly one DER certificate: d2i_X509 moves cursor past what it consumed, so a 900-byte
// input whose certificate ends at byte 880 fails with "x509: trailing data".
base::Result<X509Handle> parseCertificate(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  if (cert == nullptr) {
    return opensslError("x509: parsing the certificate");
  }
  // Wrapped before the trailing-data check so that the parsed certificate is freed when that check
  // returns an error.
  X509Handle owned(cert);
  if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return base::Error("x509: trailing data");
  }
  return owned;
}

// Whether `der` opens like an RFC 5915 ECPrivateKey: a SEQUENCE whose first
// element is the INTEGER 1. OpenSSL's decoder would also take a PKCS #8
// wrapping (version 0), which is not what the key files hold.
bool looksLikeSEC1(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  // The SEQUENCE tag and a one-byte length take two bytes, so the version normally starts at
  // offset 2; with a long-form length such as 0x81, one extra length byte follows and it starts at
  // 3.
  std::size_t at = 2;
  if (der.size() < 5 || p[0] != 0x30) {
    return false;
  }
  if ((p[1] & 0x80) != 0) {
    at += p[1] & 0x7f;  // long form: that many length bytes follow
  }
  // The version must be encoded as tag 0x02, length 0x01, value 0x01; a PKCS #8 key, whose version
  // is 0, fails here.
  return der.size() >= at + 3 && p[at] == 0x02 && p[at + 1] == 0x01 && p[at + 2] == 0x01;
}

base::Result<KeyHandle> parseECPrivateKey(const std::string& der) {
  if (!looksLikeSEC1(der)) {
    return base::Error("x509: not an EC private key in SEC 1 form");
  }
  EVP_PKEY* key = nullptr;
  // Restricted to DER input in the algorithm's own structure, EC keys, and the private and public
  // parts together.
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "EC",
                                                        EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (ctx == nullptr) {
    return opensslError("preparing the EC key decoder");
  }
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  std::size_t left = der.size();
  const int decoded = OSSL_DECODER_from_data(ctx, &data, &left);
  // The context is freed whatever the outcome; on failure a partly set key is released here, and
  // on success the returned KeyHandle owns it.
  OSSL_DECODER_CTX_free(ctx);
  if (decoded != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    return opensslError("x509: parsing the EC private key");
  }
  return KeyHandle(key);
}

}  // namespace

Paths paths(const fs::path& dir) {
  return Paths{.ca = dir / "ca.pem",
               .caKey = dir / "ca-key.pem",
               .leaf = dir / "localhost.pem",
               .leafKey = dir / "localhost-key.pem"};
}

// Only the first block is read; its type name and headers are discarded, so a key file whose first
// block is a certificate still decodes here and fails later in parsing.
std::optional<std::string> decodeFirstPEM(std::string_view text) {
  BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string bytes(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return bytes;
}

std::string encodePEM(std::string_view type, std::string_view der) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  const std::string name(type);
  if (!bio ||
      PEM_write_bio(bio.get(), name.c_str(), "", reinterpret_cast<const unsigned char*>(der.data()),
                    static_cast<long>(der.size())) <= 0) {
    ERR_clear_error();
    return {};
  }
  char* data = nullptr;
  // The pointer refers into the memory BIO's buffer, so the bytes are copied before bio frees it
  // on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// The "type-specific" structure of an EC key pair is the SEC 1 form that parseECPrivateKey
// accepts; any failure yields an empty string.
std::string encodeECPrivateKey(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "DER", "type-specific", nullptr);
  if (ctx == nullptr) {
    ERR_clear_error();
    return {};
  }
  unsigned char* data = nullptr;
  std::size_t length = 0;
  const int encoded = OSSL_ENCODER_to_data(ctx, &data, &length);
  OSSL_ENCODER_CTX_free(ctx);
  if (encoded != 1) {
    ERR_clear_error();
    return {};
  }
  std::string der(reinterpret_cast<const char*>(data), length);
  OPENSSL_free(data);
  return der;
}

base::Result<Pair> loadPair(const fs::path& certPath, const fs::path& keyPath) {
  auto certText = base::ReadWholeFile(certPath);
  if (!certText.ok()) {
    return std::move(certText).error();
  }
  auto keyText = base::ReadWholeFile(keyPath);
  if (!keyText.ok()) {
    return std::move(keyText).error();
  }
  // Both files are read before either is decoded, so a missing key file is reported even when the
  // certificate file is corrupt.
  const auto certDER = decodeFirstPEM(*certText);
  const auto keyDER = decodeFirstPEM(*keyText);
  if (!certDER || !keyDER) {
    return base::Error(std::string(kCorruptPEM));
  }
  auto cert = parseCertificate(*certDER);
  if (!cert.ok()) {
    return std::move(cert).error();
  }
  auto key = parseECPrivateKey(*keyDER);
  if (!key.ok()) {
    return std::move(key).error();
  }
  const EVP_PKEY* publicKey = X509_get0_pubkey(cert->get());
  // X509_get0_pubkey lends a pointer owned by the certificate; EVP_PKEY_eq returns 1 only on a
  // match, and both a mismatch (0) and an error (negative) become kKeyMismatch.
  if (publicKey == nullptr || EVP_PKEY_eq(key->get(), publicKey) != 1) {
    ERR_clear_error();
    return base::Error(std::string(kKeyMismatch));
  }
  return Pair{std::move(*cert), std::move(*key)};
}

base::Status writePair(const fs::path& certPath, const fs::path& keyPath, const X509* cert,
                       EVP_PKEY* key) {
  // Both encodings happen before any file is written, so an encoding failure leaves both files as
  // they were.
  const std::string keyDER = encodeECPrivateKey(key);
  const std::string certDER = DER(cert);
  if (keyDER.empty() || certDER.empty()) {
    return base::Error("encoding the certificate pair failed");
  }
  // A failed key write returns before the certificate file is touched, leaving the old certificate
  // in place.
  KAVROLAB_RETURN_IF_ERROR(base::WriteFileAtomic(keyPath, encodePEM("EC PRIVATE KEY", keyDER),
                                                 fs::perms::owner_read | fs::perms::owner_write));
  return base::WriteFileAtomic(certPath, encodePEM("CERTIFICATE", certDER),
                               fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
}

}  // namespace kavrolab::certs
