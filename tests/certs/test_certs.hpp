// Certificates the tests issue for themselves: other CAs, leaves for other
// names, and a certificate's fields read back.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "certs/bundle.hpp"
#include "certs/issue.hpp"

namespace kavrolab::certs::testing {

// A self-signed CA with the given common name (a CA by its basic constraints
// unless `isCA` is false).
IssuedPair MakeCA(const std::string& commonName, bool isCA = true);

// A server certificate for `subjectAltNames` (OpenSSL syntax, "DNS:x,IP:y")
// signed by `ca` with `caKey`.
IssuedPair MakeLeaf(const std::string& subjectAltNames, X509* ca, EVP_PKEY* caKey);

// The CA key of a folder that Ensure filled.
KeyHandle LoadCAKey(const std::filesystem::path& certsDir);

// Verifies `leaf` for `host` (a DNS name or an IP address) against `root` as
// the only trusted certificate; returns the OpenSSL verify error (X509_V_OK
// when it verifies).
int VerifyFor(X509* leaf, X509* root, const std::string& host);

std::string PEM(const X509* cert);

}  // namespace kavrolab::certs::testing
