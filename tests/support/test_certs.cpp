/*
 * Builds throwaway X.509 certificates with OpenSSL. Each issue call draws a new P-256 key and
 * fills a version 3 certificate from a Template of subject fields, lifetime and extensions. It
 * signs with SHA-256 using the issuer's key or its own, and returns the certificate, parsed back
 * from DER, with the key. MakeCA, MakeLeaf and MakeSelfSigned pick the template. MakeImpostor
 * moves a copy onto a new key, and the PEM helpers write text. Each OpenSSL failure becomes a
 * runtime_error carrying the oldest queued OpenSSL error.
 */
#include "support/test_certs.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kavrolab::testing {
namespace {

using namespace std::chrono_literals;

// An extension as its NID and an OpenSSL configuration string such as "critical,CA:TRUE".
struct Extension {
  int nid;
  std::string value;
};

struct Template {
  std::vector<std::pair<std::string, std::string>> subject;
  std::chrono::seconds validFor;
  std::vector<Extension> extensions;
};

// Dated back so that a clock slightly behind this one still accepts it.
constexpr std::chrono::seconds kBackdate = 1h;

// Reports the oldest queued error, then clears the queue so a leftover error is not blamed on a
// later call.
[[noreturn]] void fail(const std::string& what) {
  char text[256] = "no OpenSSL error";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, text, sizeof text);
  }
  ERR_clear_error();
  throw std::runtime_error("test certificate: " + what + ": " + text);
}

certs::KeyHandle newKey() {
  certs::KeyHandle key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) {
    fail("generating a P-256 key");
  }
  return key;
}

// 120 random bits with no bit forced: a nonnegative serial of at most 15 bytes.
void setRandomSerial(X509* cert) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), BN_free);
  if (!serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) == nullptr) {
    fail("drawing a serial number");
  }
}

// The context names the issuer, so values that refer to it can be filled in. X509_add_ext copies
// the extension, so this one is freed whether or not adding worked.
void addExtension(X509* cert, X509* issuer, const Extension& ext) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* made = X509V3_EXT_nconf_nid(nullptr, &ctx, ext.nid, ext.value.c_str());
  if (made == nullptr) {
    fail(std::string("building extension ") + OBJ_nid2sn(ext.nid) + " " + ext.value);
  }
  const int added = X509_add_ext(cert, made, -1);
  X509_EXTENSION_free(made);
  if (added != 1) {
    fail(std::string("adding extension ") + OBJ_nid2sn(ext.nid));
  }
}

// Parsed back from its DER so that nothing cached while it was built
// differs from what a reader of the certificate sees.
certs::X509Handle reparse(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) {
    fail("encoding the certificate");
  }
  const unsigned char* cursor = der;
  certs::X509Handle parsed(d2i_X509(nullptr, &cursor, length));
  OPENSSL_free(der);
  if (!parsed) {
    fail("parsing the certificate");
  }
  return parsed;
}

certs::X509Handle sign(X509* cert, EVP_PKEY* signer) {
  if (X509_sign(cert, signer, EVP_sha256()) <= 0) {
    fail("signing the certificate");
  }
  return reparse(cert);
}

// A certificate for a new key from `tmpl`; self-signed when `issuer` is null.
TestCert issue(const Template& tmpl, X509* issuer, EVP_PKEY* issuerKey) {
  certs::KeyHandle key = newKey();
  const certs::X509Handle cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_pubkey(cert.get(), key.get()) != 1) {
    fail("preparing the certificate");
  }
  setRandomSerial(cert.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  for (const auto& [field, value] : tmpl.subject) {
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(value.c_str()),
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      fail("setting subject " + field);
    }
  }
  // With no issuer, the certificate is its own signer: its subject becomes the issuer name, and
  // its own key signs.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // notBefore is one hour ago; notAfter is validFor from now, such as 800 days for a leaf.
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdate.count()) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(cert.get()), tmpl.validFor.count()) == nullptr) {
    fail("setting issuer and validity");
  }
  for (const Extension& ext : tmpl.extensions) {
    addExtension(cert.get(), signer, ext);
  }
  certs::X509Handle made = sign(cert.get(), issuerKey != nullptr ? issuerKey : key.get());
  return TestCert{std::move(made), std::move(key)};
}

Template leafTemplate(const std::string& subjectAltNames) {
  return Template{.subject = {{"CN", "test leaf"}},
                  .validFor = std::chrono::days(800),
                  .extensions = {{NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_alt_name, subjectAltNames}}};
}

// The text `write` puts into a memory BIO.
template <typename Write>
std::string writtenText(const std::string& what, const Write& write) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) {
    BIO_free(bio);
    fail("writing " + what);
  }
  char* data = nullptr;
  // The pointer is into the BIO's own buffer, so the text is copied before the BIO is freed.
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return text;
}

}  // namespace

TestCert MakeCA(const std::string& commonName, bool isCA) {
  Template tmpl{.subject = {{"CN", commonName}, {"O", "Test"}},
                .validFor = std::chrono::days(3650),
                .extensions = {{NID_key_usage, "critical,keyCertSign,cRLSign"}}};
  // Without isCA, the certificate may sign certificates but carries no basic constraints marking
  // it a CA.
  if (isCA) {
    tmpl.extensions.push_back({NID_basic_constraints, "critical,CA:TRUE"});
  }
  return issue(tmpl, nullptr, nullptr);
}

TestCert MakeLeaf(const std::string& subjectAltNames, X509* issuer, EVP_PKEY* issuerKey) {
  if (issuer == nullptr || issuerKey == nullptr) {
    throw std::invalid_argument("test certificate: a leaf needs its issuer and the issuer's key");
  }
  return issue(leafTemplate(subjectAltNames), issuer, issuerKey);
}

TestCert MakeSelfSigned(const std::string& subjectAltNames) {
  return issue(leafTemplate(subjectAltNames), nullptr, nullptr);
}

// Keeps every field of `original`, including subject, issuer and serial, but puts in a new key and
// signs with it. The signature then no longer checks against the real issuer.
certs::X509Handle MakeImpostor(const X509* original) {
  const certs::X509Handle copy(X509_dup(original));
  const certs::KeyHandle key = newKey();
  if (!copy || X509_set_pubkey(copy.get(), key.get()) != 1) {
    fail("copying the certificate");
  }
  return sign(copy.get(), key.get());
}

// The CA's key is dropped on return, so nothing more can be issued under this CA.
ServerCertificates MakeServerCertificates() {
  const TestCert ca = MakeCA("Test CA");
  const TestCert leaf = MakeLeaf("IP:127.0.0.1,DNS:localhost", ca.cert.get(), ca.key.get());
  return {PEM(ca.cert.get()), PEM(leaf.cert.get()), KeyPEM(leaf.key.get())};
}

std::string PEM(const X509* cert) {
  return writtenText("the certificate", [&](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

// The _AUX form adds OpenSSL's trust settings, written as a TRUSTED CERTIFICATE block.
std::string TrustedPEM(const X509* cert) {
  return writtenText("the trusted certificate",
                     [&](BIO* bio) { return PEM_write_bio_X509_AUX(bio, cert); });
}

// Written unencrypted, as PKCS#8 "PRIVATE KEY" text.
std::string KeyPEM(EVP_PKEY* key) {
  return writtenText("the key", [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

}  // namespace kavrolab::testing
