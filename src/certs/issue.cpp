// Certificate issuing with OpenSSL 3: P-256 keys, 126-bit random serials,
// the CA and leaf templates, and ECDSA-SHA256 signatures.
#include "certs/issue.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/host_name.hpp>
#include <ctime>

namespace kavrolab::certs {
namespace {

constexpr int kSerialBits = 126;

// The CA may only vouch for loopback names: DNS "localhost", 127.0.0.1/32 and ::1/128.
constexpr std::string_view kLoopbackOnly =
    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,"
    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// The time is cut to whole seconds through time_t.
bool setTime(ASN1_TIME* field, Clock::time_point when) {
  return ASN1_TIME_set(field, Clock::to_time_t(when)) != nullptr;
}

// A null or unreadable time yields the clock's epoch, so hasTimeLeft in the bundle treats the
// certificate as already past its end.
Clock::time_point timeOf(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    return {};
  }
  // tm counts years from 1900 and months from zero, hence the +1900 and +1. The result is read as
  // UTC through sys_days.
  const std::chrono::year_month_day day{std::chrono::year(tm.tm_year + 1900),
                                        std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
  return std::chrono::sys_days(day) + std::chrono::hours(tm.tm_hour) +
         std::chrono::minutes(tm.tm_min) + std::chrono::seconds(tm.tm_sec);
}

base::Status setSubject(X509* cert, const CertificateTemplate& tmpl) {
  X509_NAME* name = X509_get_subject_name(cert);
  for (const auto& [field, value] : tmpl.subject) {
    // A plain UTF8String type skips OpenSSL's attribute size table, which
    // would refuse the empty unit name used when the host name is unknown.
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.c_str());
    // Position -1 appends each entry, so the subject keeps the template's order.
    if (X509_NAME_add_entry_by_txt(name, field.c_str(), V_ASN1_UTF8STRING, bytes,
                                   static_cast<int>(value.size()), -1, 0) != 1) {
      return opensslError("setting subject " + field);
    }
  }
  return base::Ok();
}

base::Status addExtensions(X509* cert, X509* issuer, const CertificateTemplate& tmpl) {
  X509V3_CTX ctx;
  // The context names both issuer and subject so that "hash" and "keyid" values can be computed
  // from their keys. For a self-signed certificate both are the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  for (const auto& ext : tmpl.extensions) {
    X509_EXTENSION* made = X509V3_EXT_nconf_nid(nullptr, &ctx, ext.nid, ext.value.c_str());
    if (made == nullptr) {
      return opensslError(std::string("building extension ") + OBJ_nid2sn(ext.nid));
    }
    // X509_add_ext stores a copy, so the built extension is freed whether or not the add
    // succeeded.
    const int added = X509_add_ext(cert, made, -1);
    X509_EXTENSION_free(made);
    if (added != 1) {
      return opensslError(std::string("adding extension ") + OBJ_nid2sn(ext.nid));
    }
  }
  return base::Ok();
}

base::Status setSerial(X509* cert) {
  auto number = serial();
  if (!number.ok()) {
    return number.error();
  }
  ASN1_INTEGER* field = X509_get_serialNumber(cert);
  // Writes into the certificate's existing serial field instead of allocating a new one.
  if (BN_to_ASN1_INTEGER(number->get(), field) == nullptr) {
    return opensslError("setting the serial number");
  }
  return base::Ok();
}

// Encodes the signed certificate and decodes it again, so the caller holds an object read from the
// same DER bytes a later load would read.
base::Result<X509Handle> reparse(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) {
    return opensslError("encoding the certificate");
  }
  const unsigned char* cursor = der;
  X509* parsed = d2i_X509(nullptr, &cursor, length);
  OPENSSL_free(der);
  if (parsed == nullptr) {
    return opensslError("parsing the new certificate");
  }
  return X509Handle(parsed);
}

}  // namespace

base::Error opensslError(const std::string& what) {
  // ERR_get_error returns the earliest queued error. The rest of the queue is dropped so it cannot
  // attach to a later failure.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return base::Error(what + " failed");
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Error(what + ": " + text);
}

base::Result<KeyHandle> newKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (key == nullptr) {
    return opensslError("generating a P-256 key");
  }
  return KeyHandle(key);
}

base::Result<BignumPtr> serial() {
  BignumPtr limit(BN_new());
  BignumPtr number(BN_new());
  // BN_set_bit(limit, 126) makes limit 2^126, the exclusive upper bound for BN_priv_rand_range.
  if (!limit || !number || BN_set_bit(limit.get(), kSerialBits) != 1) {
    return opensslError("preparing a serial number");
  }
  if (BN_priv_rand_range(number.get(), limit.get()) != 1) {
    return opensslError("drawing a serial number");
  }
  return number;
}

CertificateTemplate caTemplate(Clock::time_point now, const std::string& hostName) {
  // pathlen:0 lets the CA sign end-entity certificates only. The OU carries the host name, which
  // may be empty.
  return CertificateTemplate{
      .subject = {{"CN", "Kavro Lab Local Agent CA"}, {"O", "Kavro Lab"}, {"OU", hostName}},
      .notBefore = now - kBackdate,
      .notAfter = now + kCALifetime,
      .extensions = {
          {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
          {NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign"},
          {NID_subject_key_identifier, "hash"},
          {NID_name_constraints, std::string(kLoopbackOnly)},
      }};
}

CertificateTemplate leafTemplate(Clock::time_point now) {
  return CertificateTemplate{.subject = {{"CN", "127.0.0.1"}, {"O", "Kavro Lab Local Agent"}},
                             .notBefore = now - kBackdate,
                             .notAfter = now + kLeafLifetime,
                             .extensions = {
                                 {NID_key_usage, "critical,digitalSignature"},
                                 {NID_ext_key_usage, "serverAuth"},
                                 {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                                 {NID_authority_key_identifier, "keyid"},
                             }};
}

base::Result<X509Handle> issue(const CertificateTemplate& tmpl, EVP_PKEY* subjectKey, X509* parent,
                               EVP_PKEY* signer) {
  // The steps run in a fixed order. The public key is set before the extensions that hash it. The
  // subject is set before the issuer name, which copies it when self-signed. The signature comes
  // last so no field changes after it.
  X509Handle cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
      X509_set_pubkey(cert.get(), subjectKey) != 1) {
    return opensslError("preparing the certificate");
  }
  KAVROLAB_RETURN_IF_ERROR(setSerial(cert.get()));
  KAVROLAB_RETURN_IF_ERROR(setSubject(cert.get(), tmpl));
  // Without a parent the certificate is its own issuer: its subject becomes its issuer name, and
  // the extension context points at itself.
  X509* issuer = parent != nullptr ? parent : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer)) != 1 ||
      !setTime(X509_getm_notBefore(cert.get()), tmpl.notBefore) ||
      !setTime(X509_getm_notAfter(cert.get()), tmpl.notAfter)) {
    return opensslError("setting issuer and validity");
  }
  KAVROLAB_RETURN_IF_ERROR(addExtensions(cert.get(), issuer, tmpl));
  // X509_sign returns the signature size, so only zero or a negative value counts as failure.
  if (X509_sign(cert.get(), signer, EVP_sha256()) <= 0) {
    return opensslError("signing the certificate");
  }
  return reparse(cert.get());
}

base::Result<IssuedPair> newCA(Clock::time_point now) {
  auto key = newKey();
  if (!key.ok()) {
    return std::move(key).error();
  }
  // The one key serves as both subject key and signer, as issue requires when the parent is null.
  auto cert = issue(caTemplate(now, hostName()), key->get(), nullptr, key->get());
  if (!cert.ok()) {
    return std::move(cert).error();
  }
  return IssuedPair{std::move(*cert), std::move(*key)};
}

base::Result<IssuedPair> newLeaf(X509* ca, EVP_PKEY* caKey, Clock::time_point now) {
  auto key = newKey();
  if (!key.ok()) {
    return std::move(key).error();
  }
  CertificateTemplate tmpl = leafTemplate(now);
  // A CA made elsewhere may lack a subject key identifier to point to.
  if (X509_get0_subject_key_id(ca) == nullptr) {
    std::erase_if(tmpl.extensions,
                  [](const Extension& ext) { return ext.nid == NID_authority_key_identifier; });
  }
  // The leaf's issuer name and authority key identifier come from the CA certificate; the
  // signature comes from caKey.
  auto cert = issue(tmpl, key->get(), ca, caKey);
  if (!cert.ok()) {
    return std::move(cert).error();
  }
  return IssuedPair{std::move(*cert), std::move(*key)};
}

std::string hostName() {
  boost::system::error_code ec;
  std::string name = boost::asio::ip::host_name(ec);
  // On failure the name is empty; setSubject accepts an empty OU through its UTF8String type.
  return ec ? std::string() : name;
}

// Both return the clock's epoch when the field cannot be read, through timeOf.
Clock::time_point notAfter(const X509* cert) {
  return timeOf(X509_get0_notAfter(cert));
}
Clock::time_point notBefore(const X509* cert) {
  return timeOf(X509_get0_notBefore(cert));
}

}  // namespace kavrolab::certs
