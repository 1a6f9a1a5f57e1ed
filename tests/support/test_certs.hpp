// Certificates tests make for themselves, independent of the agent's own
// issuing code: CAs, server certificates under them or signed by their own
// key, a CA's impostor, and their PEM texts. Every key is P-256 and every
// signature ECDSA-SHA256; serial numbers are random, so certificates of one
// issuer never collide in a certificate database. OpenSSL refusing throws
// std::runtime_error, which fails the calling test.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "certs/openssl_handle.hpp"

namespace kavrolab::testing {

struct TestCert {
  certs::X509Handle cert;
  certs::KeyHandle key;
};

// A self-signed CA with the subject CN=`commonName`, O=Test, valid from an
// hour ago for ten years, without a subject key identifier. A CA by its
// basic constraints unless `isCA` is false; its key may sign certificates
// either way.
TestCert MakeCA(const std::string& commonName, bool isCA = true);

// A server certificate for `subjectAltNames` (OpenSSL syntax,
// "DNS:x,IP:y") signed by `issuer` with `issuerKey`, valid from an hour ago
// for 800 days.
TestCert MakeLeaf(const std::string& subjectAltNames, X509* issuer, EVP_PKEY* issuerKey);

// The same server certificate, signed by its own key.
TestCert MakeSelfSigned(const std::string& subjectAltNames = "IP:127.0.0.1,DNS:localhost");

// `original` with the same subject, issuer and serial but another key, and
// signed by that key: a root impersonating `original`.
certs::X509Handle MakeImpostor(const X509* original);

// A CA and a server certificate for 127.0.0.1 and localhost under it, as a
// TLS server under test presents them and its clients trust them.
struct ServerCertificates {
  std::string caPem;
  std::string leafPem;
  std::string leafKeyPem;

  // What the server sends: the leaf, then the CA.
  [[nodiscard]] std::string ChainPem() const { return leafPem + caPem; }
};
ServerCertificates MakeServerCertificates();

// "-----BEGIN CERTIFICATE-----" text.
std::string PEM(const X509* cert);
// "-----BEGIN TRUSTED CERTIFICATE-----" text, OpenSSL's form with trust
// settings, as some system bundles carry roots.
std::string TrustedPEM(const X509* cert);
// The private key as unencrypted PKCS#8 ("-----BEGIN PRIVATE KEY-----").
std::string KeyPEM(EVP_PKEY* key);

}  // namespace kavrolab::testing
