// Ensure: the load, reuse, renew and repair rules for the CA and the leaf.
#include "certs/bundle.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <system_error>

#include "base/sha256.hpp"
#include "certs/issue.hpp"
#include "certs/pem_files.hpp"
#include "platform/directories.hpp"

namespace kavrolab::certs {
namespace {

namespace fs = std::filesystem;

// A CA is replaced this long before it ends, a leaf this long before.
constexpr auto kCAMargin = std::chrono::hours(24 * 90);
// Example for the leaf: with 44 days left before its notAfter it is issued again; with 45 days or
// more it is kept.
constexpr auto kLeafMargin = std::chrono::hours(24 * 45);

// Both flags are needed: the basic constraints extension must be present, and it must mark the
// certificate as a CA.
bool isCA(X509* cert) {
  const uint32_t flags = X509_get_extension_flags(cert);
  return (flags & EXFLAG_BCONS) != 0 && (flags & EXFLAG_CA) != 0;
}

// When a certificate's end date cannot be read, notAfter returns the clock's epoch. The difference
// is then negative, so the certificate is renewed.
bool hasTimeLeft(const X509* cert, Clock::time_point now, Clock::duration margin) {
  return notAfter(cert) - now >= margin;
}

// True only when the CA's public key verifies the leaf's signature. The error queue is cleared so
// that a failed check leaves nothing for a later opensslError to report.
bool signedBy(X509* leaf, X509* ca) {
  EVP_PKEY* caKey = X509_get0_pubkey(ca);
  const bool ok = caKey != nullptr && X509_verify(leaf, caKey) == 1;
  ERR_clear_error();
  return ok;
}

// The loaded CA, or nothing when a new one must be issued.
std::optional<Pair> reusableCA(const Paths& files, Clock::time_point now) {
  // Any load error, a CA inside its margin before the end, or a certificate that is not a CA all
  // lead to issuing a new CA.
  auto loaded = loadPair(files.ca, files.caKey);
  if (!loaded.ok() || !hasTimeLeft(loaded->cert.get(), now, kCAMargin) ||
      !isCA(loaded->cert.get())) {
    return std::nullopt;
  }
  return std::move(*loaded);
}

std::optional<Pair> reusableLeaf(const Paths& files, X509* ca, Clock::time_point now) {
  auto loaded = loadPair(files.leaf, files.leafKey);
  if (!loaded.ok() || !hasTimeLeft(loaded->cert.get(), now, kLeafMargin) ||
      !signedBy(loaded->cert.get(), ca)) {
    return std::nullopt;
  }
  return std::move(*loaded);
}

base::Result<Pair> ensureCA(const Paths& files, Clock::time_point now, Bundle& bundle) {
  if (auto loaded = reusableCA(files, now)) {
    return std::move(*loaded);
  }
  auto made = newCA(now);
  if (!made.ok()) {
    const base::Error& cause = made.error();
    return base::Error::Wrap("membuat CA lokal: " + cause.Text(), cause);
  }
  // The new CA is written before the old leaf files are removed, so a failed write returns and
  // leaves them in place.
  KAVROLAB_RETURN_IF_ERROR(writePair(files.ca, files.caKey, made->cert.get(), made->key.get()));
  bundle.Created = true;
  // The old leaf was signed by the old CA; removing it forces a new one.
  std::error_code ignored;
  // Removal errors are ignored: a leaf left behind would still fail the signedBy check against the
  // new CA.
  fs::remove(files.leaf, ignored);
  fs::remove(files.leafKey, ignored);
  return Pair{std::move(made->cert), std::move(made->key)};
}

base::Result<Pair> ensureLeaf(const Paths& files, const Pair& ca, Clock::time_point now,
                              Bundle& bundle) {
  if (auto loaded = reusableLeaf(files, ca.cert.get(), now)) {
    return std::move(*loaded);
  }
  auto made = newLeaf(ca.cert.get(), ca.key.get(), now);
  if (!made.ok()) {
    const base::Error& cause = made.error();
    return base::Error::Wrap("membuat sertifikat localhost: " + cause.Text(), cause);
  }
  KAVROLAB_RETURN_IF_ERROR(writePair(files.leaf, files.leafKey, made->cert.get(), made->key.get()));
  bundle.Renewed = true;
  return Pair{std::move(made->cert), std::move(made->key)};
}

}  // namespace

base::Result<Bundle> Ensure(const fs::path& certsDir) {
  return Ensure(certsDir, Clock::now());
}

base::Result<Bundle> Ensure(const fs::path& certsDir, Clock::time_point now) {
  std::error_code ec;
  // The folder is created owner-only before any key is read or written.
  platform::CreateDirectoriesOwnerOnly(certsDir, ec);
  if (ec) {
    return base::Error("mkdir " + certsDir.string() + ": " + ec.message());
  }
  const Paths files = paths(certsDir);
  Bundle bundle;
  bundle.Dir = certsDir;
  bundle.CAPath = files.ca;
  bundle.LeafPath = files.leaf;

  // The CA comes first because the leaf is checked against it and signed with its key.
  auto ca = ensureCA(files, now, bundle);
  if (!ca.ok()) {
    return std::move(ca).error();
  }
  auto leaf = ensureLeaf(files, *ca, now, bundle);
  if (!leaf.ok()) {
    return std::move(leaf).error();
  }
  bundle.CA = ca->cert;
  bundle.Leaf = leaf->cert;
  // The chain is leaf first, then CA, as TLSCertificate expects.
  bundle.TLS.Certificate = {DER(leaf->cert.get()), DER(ca->cert.get())};
  bundle.TLS.PrivateKey = leaf->key;
  bundle.TLS.Leaf = leaf->cert;
  return bundle;
}

std::string DER(const X509* cert) {
  unsigned char* data = nullptr;
  // i2d_X509 allocates the output when data is null. A null cert skips the call and yields an
  // empty result.
  const int length = cert == nullptr ? -1 : i2d_X509(cert, &data);
  if (length <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string der(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(data);
  return der;
}

std::string Fingerprint(const X509* cert) {
  const std::string der = DER(cert);
  if (der.empty()) {
    return {};
  }
  const base::Sha256Digest digest = base::Sha256(der);
  // The buffer is 4 * ((32 + 2) / 3) + 1 = 45 bytes: 44 base64 characters plus the NUL. With the
  // "sha256/" prefix that gives 7 + 44 = 51 characters.
  unsigned char base64[4 * ((base::kSha256Size + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest.data(), static_cast<int>(digest.size()));
  return "sha256/" + std::string(reinterpret_cast<const char*>(base64), length);
}

std::string Fingerprint(const X509Handle& cert) {
  return Fingerprint(cert.get());
}

}  // namespace kavrolab::certs
