// The agent's local certificate authority and its localhost certificate:
// loaded from the certificates folder at every start, issued anew when
// missing, damaged, mismatched or near their end, and handed to the listener
// as a ready chain.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "certs/openssl_handle.hpp"

namespace kavrolab::certs {

inline constexpr std::string_view kCACommonName = "Kavro Lab Local Agent CA";

// What the TLS listener serves.
struct TLSCertificate {
  std::vector<std::string> Certificate;  // DER: the leaf first, then the CA
  KeyHandle PrivateKey;                  // the leaf key
  X509Handle Leaf;
};

// The certificates in use. Made only by Ensure; nothing changes it afterwards.
struct Bundle {
  std::filesystem::path Dir;
  X509Handle CA;
  X509Handle Leaf;
  TLSCertificate TLS;
  bool Created = false;  // this call issued a new CA
  bool Renewed = false;  // this call issued a new leaf
  std::filesystem::path CAPath;
  std::filesystem::path LeafPath;
};

// Loads the four files in `certsDir` (created with mode 0700 when missing),
// reusing what is still good and issuing what is not. Errors: the folder or a
// file cannot be written, or "membuat CA lokal: ..." / "membuat sertifikat
// localhost: ..." when issuing fails.
[[nodiscard]] base::Result<Bundle> Ensure(const std::filesystem::path& certsDir);

// The same, judging remaining lifetimes and dating new certificates at `now`.
[[nodiscard]] base::Result<Bundle> Ensure(const std::filesystem::path& certsDir,
                                          std::chrono::system_clock::time_point now);

// "sha256/" followed by the padded standard Base64 of the SHA-256 digest of
// the certificate's DER bytes (51 characters); empty when `cert` cannot be
// encoded.
[[nodiscard]] std::string Fingerprint(const X509* cert);
[[nodiscard]] std::string Fingerprint(const X509Handle& cert);

// The DER bytes of a certificate; empty when it cannot be encoded.
[[nodiscard]] std::string DER(const X509* cert);

}  // namespace kavrolab::certs
