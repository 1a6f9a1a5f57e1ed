/*
 * Issues throwaway certificates for tests and checks them with OpenSSL. MakeCA and MakeLeaf each
 * fill a CertificateTemplate, make a fresh key with newKey and pass both to issue: a CA is signed
 * by its own key with no issuer certificate, and a leaf is signed by the given CA certificate and
 * key. Failures are non-fatal EXPECTs, so a helper still returns and the calling test goes on.
 * VerifyFor trusts only the given root and reports OpenSSL's verify error code.
 */
#include "test_certs.hpp"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "certs/pem_files.hpp"

namespace kavrolab::certs::testing {

IssuedPair MakeCA(const std::string& commonName, bool isCA) {
  const auto now = Clock::now();
  // Starting an hour back lets the certificate verify at once even if clocks differ a little; the
  // CA stays valid for about ten years.
  CertificateTemplate tmpl{.subject = {{"CN", commonName}, {"O", "Test"}},
                           .notBefore = now - std::chrono::hours(1),
                           .notAfter = now + std::chrono::hours(24 * 3650),
                           .extensions = {{NID_key_usage, "critical,keyCertSign,cRLSign"}}};
  if (isCA) {
    tmpl.extensions.push_back({NID_basic_constraints, "critical,CA:TRUE"});
  }
  auto key = newKey();
  EXPECT_TRUE(key.ok());
  // A null issuer certificate with the subject's own key makes the certificate self-signed.
  auto cert = issue(tmpl, key->get(), nullptr, key->get());
  EXPECT_TRUE(cert.ok()) << cert.error().Text();
  return IssuedPair{*cert, *key};
}

IssuedPair MakeLeaf(const std::string& subjectAltNames, X509* ca, EVP_PKEY* caKey) {
  const auto now = Clock::now();
  const CertificateTemplate tmpl{.subject = {{"CN", "test leaf"}},
                                 .notBefore = now - std::chrono::hours(1),
                                 .notAfter = now + std::chrono::hours(24 * 800),
                                 .extensions = {{NID_key_usage, "critical,digitalSignature"},
                                                {NID_ext_key_usage, "serverAuth"},
                                                {NID_subject_alt_name, subjectAltNames}}};
  auto key = newKey();
  EXPECT_TRUE(key.ok());
  auto cert = issue(tmpl, key->get(), ca, caKey);
  EXPECT_TRUE(cert.ok()) << cert.error().Text();
  return IssuedPair{*cert, *key};
}

KeyHandle LoadCAKey(const std::filesystem::path& certsDir) {
  const Paths files = paths(certsDir);
  auto pair = loadPair(files.ca, files.caKey);
  EXPECT_TRUE(pair.ok());
  return pair.ok() ? pair->key : KeyHandle();
}

int VerifyFor(X509* leaf, X509* root, const std::string& host) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_add_cert(store.get(), root);
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // set1_ip_asc returns 1 only when host parses as an IPv4 or IPv6 address; anything else is
  // matched as a DNS name.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  // The server purpose requires the leaf's extended key usage to allow serverAuth.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_verify_cert(ctx.get());
  // X509_verify_cert's return value is not needed: the context's error is X509_V_OK on success and
  // names the first failure otherwise.
  return X509_STORE_CTX_get_error(ctx.get());
}

std::string PEM(const X509* cert) {
  return encodePEM("CERTIFICATE", DER(cert));
}

}  // namespace kavrolab::certs::testing
