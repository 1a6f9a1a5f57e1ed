// Issuing certificates: keys, serial numbers, the CA and leaf templates and
// the signing step. Kept apart from the file handling so tests can issue
// certificates of their own under a CA (foreign signers, other names).
#pragma once

#include <openssl/bn.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "certs/openssl_handle.hpp"

namespace kavrolab::certs {

using Clock = std::chrono::system_clock;

inline constexpr auto kCALifetime = std::chrono::hours(24 * 7300);
inline constexpr auto kLeafLifetime = std::chrono::hours(24 * 800);
// New certificates are dated back a little so that a clock slightly behind
// the issuing one still accepts them.
inline constexpr auto kBackdate = std::chrono::hours(1);

// One X.509 v3 extension in OpenSSL's configuration syntax; a value starting
// with "critical," marks the extension critical.
struct Extension {
  int nid = 0;
  std::string value;
};

struct CertificateTemplate {
  // Subject attributes by short name ("CN", "O", "OU"), in order.
  std::vector<std::pair<std::string, std::string>> subject;
  Clock::time_point notBefore;
  Clock::time_point notAfter;
  std::vector<Extension> extensions;
};

struct IssuedPair {
  X509Handle cert;
  KeyHandle key;
};

struct BignumFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumFree>;

// A new ECDSA P-256 key from the system's random source.
[[nodiscard]] base::Result<KeyHandle> newKey();

// A uniformly random serial number in [0, 2^126).
[[nodiscard]] base::Result<BignumPtr> serial();

[[nodiscard]] CertificateTemplate caTemplate(Clock::time_point now, const std::string& hostName);
[[nodiscard]] CertificateTemplate leafTemplate(Clock::time_point now);

// Signs a certificate for `subjectKey` filled from `tmpl` with a fresh
// serial. With a null `parent` it is self-signed and `signer` must be the
// subject key. The result is parsed back from its DER encoding.
[[nodiscard]] base::Result<X509Handle> issue(const CertificateTemplate& tmpl, EVP_PKEY* subjectKey,
                                             X509* parent, EVP_PKEY* signer);

// A new CA: key, serial, host name, template, self-signature.
[[nodiscard]] base::Result<IssuedPair> newCA(Clock::time_point now);

// A new localhost certificate signed by the CA.
[[nodiscard]] base::Result<IssuedPair> newLeaf(X509* ca, EVP_PKEY* caKey, Clock::time_point now);

// The computer's host name, or "" when it cannot be read.
[[nodiscard]] std::string hostName();

// A certificate's validity bounds.
[[nodiscard]] Clock::time_point notAfter(const X509* cert);
[[nodiscard]] Clock::time_point notBefore(const X509* cert);

// An error naming `what` and the most recent OpenSSL failure; clears
// OpenSSL's error queue.
[[nodiscard]] base::Error opensslError(const std::string& what);

}  // namespace kavrolab::certs
