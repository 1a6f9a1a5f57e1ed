// The four PEM files of the certificates folder: reading a certificate and
// its key as a checked pair, and writing a pair key first, each file through
// a temporary sibling and a rename.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "certs/openssl_handle.hpp"

namespace kavrolab::certs {

inline constexpr std::string_view kCorruptPEM = "berkas PEM rusak";
inline constexpr std::string_view kKeyMismatch = "kunci tidak cocok dengan sertifikat";

struct Paths {
  std::filesystem::path ca;
  std::filesystem::path caKey;
  std::filesystem::path leaf;
  std::filesystem::path leafKey;
};

[[nodiscard]] Paths paths(const std::filesystem::path& dir);

struct Pair {
  X509Handle cert;
  KeyHandle key;
};

// Reads the certificate, then the key; each file's first PEM block counts,
// whatever its type. Errors: base::ReadWholeFile's, kCorruptPEM, parse failures,
// kKeyMismatch.
[[nodiscard]] base::Result<Pair> loadPair(const std::filesystem::path& certPath,
                                          const std::filesystem::path& keyPath);

// Writes the key (mode 0600) and only then the certificate (mode 0644); the
// first failure stops.
[[nodiscard]] base::Status writePair(const std::filesystem::path& certPath,
                                     const std::filesystem::path& keyPath, const X509* cert,
                                     EVP_PKEY* key);

// One PEM block of `type` holding `der`.
[[nodiscard]] std::string encodePEM(std::string_view type, std::string_view der);

// The bytes of the first PEM block in `text`, whatever its type.
[[nodiscard]] std::optional<std::string> decodeFirstPEM(std::string_view text);

// The SEC 1 (RFC 5915) DER encoding of an EC private key; empty on failure.
[[nodiscard]] std::string encodeECPrivateKey(EVP_PKEY* key);

}  // namespace kavrolab::certs
