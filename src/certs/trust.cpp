// Trust, Untrust and VerifiedBySystem over the platform's trust stores, with
// OpenSSL's chain verifier standing in for the browser's.
#include "certs/trust.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <span>

#include "base/file_read.hpp"
#include "base/hex.hpp"
#include "base/sha256.hpp"
#include "certs/base64_needle.hpp"
#include "certs/pem_files.hpp"
#include "platform/environment.hpp"

namespace kavrolab::certs {
namespace {

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::vector<X509Handle> parseCertificates(const std::string& pem) {
  std::vector<X509Handle> out;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (bio) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (cert == nullptr) {
      break;
    }
    out.emplace_back(cert);
  }
  ERR_clear_error();
  return out;
}

// The subject's common name; with several, the last one counts.
std::optional<std::string> commonName(X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  int found = -1;
  for (int at = -1; (at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) >= 0;) {
    found = at;
  }
  if (found < 0) {
    return std::nullopt;
  }
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, found));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

bool isAgentCA(X509* cert) {
  return commonName(cert) == std::string(kCACommonName);
}

// Whether `location` trusts a certificate with exactly these DER bytes.
bool storeTrusts(platform::TrustStore& store, const std::string& location, const std::string& der) {
  std::vector<platform::StoredEntry> entries;
  if (store.List(location, true, entries)) {
    return false;
  }
  for (const auto& entry : entries) {
    for (const X509Handle& cert : parseCertificates(entry.pem)) {
      if (DER(cert.get()) == der) {
        return true;
      }
    }
  }
  return false;
}

// Where the system keeps its roots: OpenSSL's default hashed folder and
// bundle file, or those named by SSL_CERT_DIR and SSL_CERT_FILE.
struct SystemRoots {
  std::string dir;   // read lazily, one issuer at a time
  std::string file;  // read whole, its possible issuers parsed
};

SystemRoots systemRoots(const platform::EnvLookup& env) {
  SystemRoots roots{env(X509_get_default_cert_dir_env()), env(X509_get_default_cert_file_env())};
  if (roots.dir.empty()) {
    roots.dir = X509_get_default_cert_dir();
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(roots.dir, ec)) {
    roots.dir.clear();
  }
  // Where the folder exists it holds the same roots as the default file.
  if (roots.file.empty() && roots.dir.empty()) {
    roots.file = X509_get_default_cert_file();
  }
  if (!std::filesystem::exists(roots.file, ec)) {
    roots.file.clear();
  }
  return roots;
}

std::string nameDER(const X509_NAME* name) {
  unsigned char* der = nullptr;
  const int length = i2d_X509_NAME(name, &der);
  if (length <= 0) {
    ERR_clear_error();
    return {};
  }
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string decodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  int length = 0;
  int tail = 0;
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx) {
    return {};
  }
  EVP_DecodeInit(ctx.get());
  if (EVP_DecodeUpdate(ctx.get(), dest, &length,
                       reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<int>(text.size())) < 0 ||
      EVP_DecodeFinal(ctx.get(), dest + length, &tail) < 0) {
    ERR_clear_error();
    return {};
  }
  out.resize(static_cast<std::size_t>(length) + static_cast<std::size_t>(tail));
  return out;
}

// The certificates of a PEM bundle whose DER holds `name` as it is encoded:
// of a system bundle, only those can issue a certificate naming it (a root
// re-encoding the name would need the agent CA's key as well). Looking for
// the name's encoded forms first, and decoding only the few bodies that hold
// one, takes a fraction of the time that decoding or parsing every root does.
std::vector<X509Handle> certificatesNaming(std::string_view pem, const X509_NAME* name) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  const std::string wanted = nameDER(name);
  const Base64Needle needle(wanted);
  std::vector<X509Handle> out;
  for (std::size_t at = pem.find(kBegin); !wanted.empty() && at != std::string_view::npos;
       at = pem.find(kBegin, at + 1)) {
    const std::size_t labelEnd = pem.find("-----", at + kBegin.size());
    const std::size_t end = pem.find(kEnd, at);
    if (labelEnd == std::string_view::npos || end == std::string_view::npos) {
      break;
    }
    const std::string_view label = pem.substr(at + kBegin.size(), labelEnd - at - kBegin.size());
    const std::string_view body = pem.substr(labelEnd + 5, end - labelEnd - 5);
    if (!label.ends_with("CERTIFICATE") || !needle.MayBeIn(body) ||
        decodeBase64(body).find(wanted) == std::string::npos) {
      continue;
    }
    const std::string_view block = pem.substr(at);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(
        block.data(), static_cast<int>(std::min<std::size_t>(block.size(), INT_MAX))));
    // The _AUX reader takes both "CERTIFICATE" and "TRUSTED CERTIFICATE".
    if (X509* cert = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr) {
      out.emplace_back(cert);
    }
  }
  ERR_clear_error();
  return out;
}

// Adds the roots of the bundle file that could issue `leaf`; false when the
// file cannot be read.
bool addIssuersFromFile(const std::string& file, X509* leaf, X509_STORE* roots) {
  const base::Result<std::string> pem = base::ReadWholeFile(file);
  if (!pem.ok()) {
    return false;
  }
  for (const X509Handle& cert : certificatesNaming(*pem, X509_get_issuer_name(leaf))) {
    X509_STORE_add_cert(roots, cert.get());
  }
  ERR_clear_error();
  return true;
}

bool verifyFor127(X509* leaf, X509_STORE* roots) {
  std::unique_ptr<X509_STORE_CTX, ContextFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), roots, leaf, nullptr) != 1) {
    ERR_clear_error();
    return false;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set1_ip_asc(param, "127.0.0.1");
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  const bool verified = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return verified;
}

void addStoreAuthorities(platform::TrustStore& store, X509_STORE* roots) {
  for (const std::string& location : store.Locations()) {
    std::vector<platform::StoredEntry> entries;
    if (store.List(location, true, entries)) {
      continue;
    }
    for (const auto& entry : entries) {
      for (const X509Handle& cert : parseCertificates(entry.pem)) {
        X509_STORE_add_cert(roots, cert.get());
      }
    }
  }
  ERR_clear_error();
}

base::Error storeError(const std::string& prefix, const platform::StoreError& err) {
  const base::Error cause(err.message);
  return base::Error::Wrap(prefix + cause.Text(), cause);
}

}  // namespace

bool VerifiedBySystem(const Bundle& bundle, platform::TrustStore& store,
                      const platform::EnvLookup& env) {
  std::unique_ptr<X509_STORE, StoreFree> roots(X509_STORE_new());
  if (!roots || !bundle.Leaf) {
    return false;
  }
  addStoreAuthorities(store, roots.get());
  const SystemRoots system = systemRoots(env);
  if (!system.dir.empty()) {
    X509_STORE_load_path(roots.get(), system.dir.c_str());
  }
  if (verifyFor127(bundle.Leaf.get(), roots.get())) {
    return true;
  }
  // Only when the cheap roots do not vouch for the leaf is the file read.
  if (system.file.empty() || !addIssuersFromFile(system.file, bundle.Leaf.get(), roots.get())) {
    return false;
  }
  return verifyFor127(bundle.Leaf.get(), roots.get());
}

base::Status Trust(const Bundle& bundle, platform::TrustStore& store) {
  std::vector<std::string> locations;
  if (const platform::StoreError err = store.Open(locations)) {
    return storeError("membuka penyimpanan sertifikat: ", err);
  }
  if (locations.empty()) {
    return storeError("membuka penyimpanan sertifikat: ",
                      platform::StoreError{"tidak ada basis data sertifikat"});
  }
  const std::string der = DER(bundle.CA.get());
  if (der.empty()) {
    return storeError("membaca sertifikat CA: ",
                      platform::StoreError{"sertifikat CA tidak dapat dikodekan"});
  }
  const std::string pem = encodePEM("CERTIFICATE", der);
  const std::string nickname = Nickname(bundle.CA.get());
  platform::StoreError first;
  for (const std::string& location : locations) {
    if (storeTrusts(store, location, der)) {
      continue;
    }
    platform::StoreError err = store.AddAuthority(location, nickname, pem);
    if (err && !first) {
      first = std::move(err);
    }
  }
  if (first) {
    return storeError("memasang sertifikat CA: ", first);
  }
  return base::Ok();
}

base::Status Untrust(platform::TrustStore& store) {
  platform::StoreError first;
  const auto remember = [&first](platform::StoreError err) {
    if (err && !first) {
      first = std::move(err);
    }
  };
  for (const std::string& location : store.Locations()) {
    std::vector<platform::StoredEntry> entries;
    if (platform::StoreError err = store.List(location, false, entries)) {
      remember(std::move(err));
      continue;
    }
    for (const auto& entry : entries) {
      const auto certs = parseCertificates(entry.pem);
      if (std::any_of(certs.begin(), certs.end(),
                      [](const X509Handle& cert) { return isAgentCA(cert.get()); })) {
        remember(store.Remove(location, entry.nickname));
      }
    }
  }
  if (first) {
    return base::Error(first.message);
  }
  return base::Ok();
}

std::string Nickname(const X509* ca) {
  const base::Sha256Digest digest = base::Sha256(DER(ca));
  return std::string(kCACommonName) + " " + base::HexLower(std::span(digest).first(8));
}

}  // namespace kavrolab::certs
