/*
 * Builds a throwaway two-level certificate chain with OpenSSL: a self-signed CA and a leaf signed
 * by it, each with its own fresh P-256 key. newKey makes the keys, newCert fills in and signs a
 * certificate, using addExtension for each v3 extension, and certPem and keyPem turn the results
 * into PEM text. Keys and certificates are held in unique_ptrs that call the OpenSSL free
 * functions, so every early return releases what was built so far.
 */
#include "server/test_certs.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace kavrolab::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Yields a null Key when generation fails; callers test the pointer before use.
Key newKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Setting both issuer and subject lets extension values that refer to either one resolve.
  // X509_add_ext stores its own copy, so the built extension is freed on both the success and
  // failure paths.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) {
    return false;
  }
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

Cert newCert(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
             bool ca) {
  Cert cert(X509_new());
  // The version is zero-based, so 2 marks an X.509 v3 certificate, which the extensions below
  // need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from one hour ago until 24 hours ahead, so a clock slightly behind still accepts the
  // certificate rather than treating it as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // With no issuer the certificate is self-signed: the issuer name is its own subject, and the
  // signing key falls back to `key`.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (ca) {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  // Any failed extension or a failed signature yields an empty Cert, which MakeTestCertificates
  // reports as a test failure.
  if (!ok || X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return cert;
}

std::string certPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The returned pointer refers into the BIO's own memory, so the text is copied into `pem` before
  // BIO_free.
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

std::string keyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return pem;
}

}  // namespace

TestCertificates MakeTestCertificates() {
  Key caKey = newKey();
  Key leafKey = newKey();
  // EXPECT followed by an early return fails the calling test but still returns, so the caller
  // gets empty strings instead of a crash.
  EXPECT_TRUE(caKey && leafKey);
  if (!caKey || !leafKey) {
    return {};
  }
  Cert ca = newCert(caKey.get(), "Test CA", 1, nullptr, nullptr, true);
  EXPECT_TRUE(ca);
  if (!ca) {
    return {};
  }
  Cert leaf = newCert(leafKey.get(), "127.0.0.1", 2, ca.get(), caKey.get(), false);
  EXPECT_TRUE(leaf);
  if (!leaf) {
    return {};
  }
  return {certPem(ca.get()), certPem(leaf.get()), keyPem(leafKey.get())};
}

}  // namespace kavrolab::testing
