// Ensure: what a first start writes, what later starts reuse, and how
// damaged, mismatched or ageing files are replaced.
#include "certs/bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <functional>

#include "base/hex.hpp"
#include "certs/issue.hpp"
#include "certs/pem_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::certs {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::ReadFile;
using kavrolab::testing::TempDir;
using kavrolab::testing::WriteFile;
using std::chrono::hours;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kDay = hours(24);

// A fixed CA certificate and its SHA-256 as `openssl dgst -sha256 -binary | base64` prints it.
constexpr std::string_view kKnownCA = R"(-----BEGIN CERTIFICATE-----
MIICGjCCAcCgAwIBAgIQBd7ao1xWsafst4WIRj6kyjAKBggqhkjOPQQDAjBEMSEw
HwYDVQQDDBhLYXZybyBMYWIgTG9jYWwgQWdlbnQgQ0ExEjAQBgNVBAoMCUthdnJv
IExhYjELMAkGA1UECwwCdm0wHhcNMjYxMjE2MDU1OTI4WhcNNDYxMjExMDY1OTI4
WjBEMSEwHwYDVQQDDBhLYXZybyBMYWIgTG9jYWwgQWdlbnQgQ0ExEjAQBgNVBAoM
CUthdnJvIExhYjELMAkGA1UECwwCdm0wWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC
AASsFzj9haWEmv+EGqafddMp2wKnbt41TpBYt4/Pxi7HKuNlUBd7ug4ma+kiPtzU
6PslFKZok267qW9ehi2fbRNao4GTMIGQMBIGA1UdEwEB/wQIMAYBAf8CAQAwDgYD
VR0PAQH/BAQDAgGGMB0GA1UdDgQWBBQs0/Jq/Tyrs6DbU/OgvWfH8qfzKzBLBgNV
HR4BAf8EQTA/oD0wC4IJbG9jYWxob3N0MAqHCH8AAAH/////MCKHIAAAAAAAAAAA
AAAAAAAAAAH/////////////////////MAoGCCqGSM49BAMCA0gAMEUCIQCDPe/P
7+VekyYLEGeRDwZqOxVyuPqtghDaYDyZ4fhLaQIgdkcPfXm836TZpP6wCT3c9bqk
q60NWZ1bNhtOakkTaZ0=
-----END CERTIFICATE-----
)";
constexpr std::string_view kKnownCAFingerprint =
    "sha256/+voJe6oqMhoLMNPeqOqZJiQc31AbWhZ4Qh2SpZSS1KI=";

Clock::time_point wholeSecondNow() {
  return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

Bundle mustEnsure(const fs::path& dir, Clock::time_point now = Clock::now()) {
  auto bundle = Ensure(dir, now);
  EXPECT_TRUE(bundle.ok()) << bundle.error().Text();
  return bundle.ok() ? std::move(*bundle) : Bundle{};
}

fs::perms modeOf(const fs::path& path) {
  return fs::status(path).permissions();
}

std::vector<std::string> subjectEntries(X509* cert, int nid) {
  std::vector<std::string> out;
  const X509_NAME* name = X509_get_subject_name(cert);
  for (int at = -1; (at = X509_NAME_get_index_by_NID(name, nid, at)) >= 0;) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
  }
  return out;
}

bool critical(X509* cert, int nid) {
  const int at = X509_get_ext_by_NID(cert, nid, -1);
  return at >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, at)) == 1;
}

// "DNS:localhost" or "IP:" + the address bytes in hex.
std::string describe(const GENERAL_NAME* name) {
  int type = 0;
  const auto* value = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(name, &type));
  std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                    static_cast<std::size_t>(ASN1_STRING_length(value)));
  if (type == GEN_DNS) {
    return "DNS:" + bytes;
  }
  return "IP:" + base::HexLower(
                     std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::vector<std::string> permittedSubtrees(X509* cert) {
  std::vector<std::string> out;
  auto* constraints = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr));
  if (constraints == nullptr) {
    return out;
  }
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
    out.push_back(describe(sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base));
  }
  EXPECT_EQ(constraints->excludedSubtrees, nullptr);
  NAME_CONSTRAINTS_free(constraints);
  return out;
}

std::vector<std::string> subjectAltNames(X509* cert) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    out.push_back(describe(sk_GENERAL_NAME_value(names, i)));
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::vector<int> extendedKeyUsages(X509* cert) {
  std::vector<int> out;
  auto* usages =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  for (int i = 0; usages != nullptr && i < sk_ASN1_OBJECT_num(usages); ++i) {
    out.push_back(OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, i)));
  }
  EXTENDED_KEY_USAGE_free(usages);
  return out;
}

void expectP256(X509* cert) {
  const EVP_PKEY* key = X509_get0_pubkey(cert);
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
  char group[64] = {};
  std::size_t length = 0;
  EXPECT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, &length), 1);
  EXPECT_STREQ(group, "prime256v1");
  EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
}

void expectSerialBelow2To126(X509* cert) {
  BIGNUM* serialNumber = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  EXPECT_FALSE(BN_is_negative(serialNumber));
  EXPECT_LE(BN_num_bits(serialNumber), 126);
  BN_free(serialNumber);
}

bool signedBy(X509* leaf, X509* ca) {
  return X509_verify(leaf, X509_get0_pubkey(ca)) == 1;
}

TEST(EnsureTest, EmptyFolderGetsFourFilesWithTheirModes) {
  TempDir tmp;
  const fs::path dir = tmp / "nested/certs";
  const Bundle bundle = mustEnsure(dir);

  EXPECT_TRUE(bundle.Created);
  EXPECT_TRUE(bundle.Renewed);
  EXPECT_EQ(bundle.Dir, dir);
  EXPECT_EQ(bundle.CAPath, dir / "ca.pem");
  EXPECT_EQ(bundle.LeafPath, dir / "localhost.pem");
  EXPECT_EQ(modeOf(dir), fs::perms::owner_all);
  const auto publicMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
  const auto privateMode = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(modeOf(dir / "ca.pem"), publicMode);
  EXPECT_EQ(modeOf(dir / "localhost.pem"), publicMode);
  EXPECT_EQ(modeOf(dir / "ca-key.pem"), privateMode);
  EXPECT_EQ(modeOf(dir / "localhost-key.pem"), privateMode);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4)
      << "no temporary files are left behind";

  for (const char* key : {"ca-key.pem", "localhost-key.pem"}) {
    const std::string text = ReadFile(dir / key);
    EXPECT_THAT(text, StartsWith("-----BEGIN EC PRIVATE KEY-----\n")) << key;
    EXPECT_EQ(text.find("-----BEGIN", 1), std::string::npos) << "one block in " << key;
  }
  EXPECT_THAT(ReadFile(dir / "ca.pem"), StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_EQ(ReadFile(dir / "localhost.pem"), testing::PEM(bundle.Leaf.get()));
  EXPECT_EQ(ReadFile(dir / "ca.pem"), testing::PEM(bundle.CA.get()));
}

TEST(EnsureTest, BundleCarriesTheChainLeafFirstAndTheLeafKey) {
  TempDir tmp;
  const Bundle bundle = mustEnsure(tmp.path());

  ASSERT_EQ(bundle.TLS.Certificate.size(), 2u);
  EXPECT_EQ(bundle.TLS.Certificate[0], DER(bundle.Leaf.get()));
  EXPECT_EQ(bundle.TLS.Certificate[1], DER(bundle.CA.get()));
  EXPECT_EQ(bundle.TLS.Leaf.get(), bundle.Leaf.get());
  EXPECT_TRUE(signedBy(bundle.Leaf.get(), bundle.CA.get()));
  EXPECT_EQ(EVP_PKEY_eq(bundle.TLS.PrivateKey.get(), X509_get0_pubkey(bundle.Leaf.get())), 1);
}

TEST(EnsureTest, CAHasTheFieldsOfItsTable) {
  TempDir tmp;
  const auto now = wholeSecondNow();
  const Bundle bundle = mustEnsure(tmp.path(), now);
  X509* ca = bundle.CA.get();

  EXPECT_EQ(subjectEntries(ca, NID_commonName),
            std::vector<std::string>{"Kavro Lab Local Agent CA"});
  EXPECT_EQ(subjectEntries(ca, NID_organizationName), std::vector<std::string>{"Kavro Lab"});
  EXPECT_EQ(subjectEntries(ca, NID_organizationalUnitName), std::vector<std::string>{hostName()});
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(ca), X509_get_subject_name(ca)), 0);
  EXPECT_TRUE(signedBy(ca, ca));
  EXPECT_EQ(notBefore(ca), now - hours(1));
  EXPECT_EQ(notAfter(ca), now + 7300 * kDay);
  expectP256(ca);
  expectSerialBelow2To126(ca);

  EXPECT_EQ(X509_get_key_usage(ca),
            unsigned{KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN | KU_CRL_SIGN});
  EXPECT_NE(X509_get_extension_flags(ca) & EXFLAG_CA, 0u);
  EXPECT_EQ(X509_get_pathlen(ca), 0) << "path length 0 is encoded";
  EXPECT_TRUE(critical(ca, NID_name_constraints));
  EXPECT_EQ(permittedSubtrees(ca), (std::vector<std::string>{"DNS:localhost", "IP:7f000001ffffffff",
                                                             "IP:00000000000000000000000000000001"
                                                             "ffffffffffffffffffffffffffffffff"}));
}

TEST(EnsureTest, LeafHasTheFieldsOfItsTable) {
  TempDir tmp;
  const auto now = wholeSecondNow();
  const Bundle bundle = mustEnsure(tmp.path(), now);
  X509* leaf = bundle.Leaf.get();

  EXPECT_EQ(subjectEntries(leaf, NID_commonName), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(subjectEntries(leaf, NID_organizationName),
            std::vector<std::string>{"Kavro Lab Local Agent"});
  EXPECT_TRUE(subjectEntries(leaf, NID_organizationalUnitName).empty());
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(leaf), X509_get_subject_name(bundle.CA.get())), 0);
  EXPECT_EQ(notBefore(leaf), now - hours(1));
  EXPECT_EQ(notAfter(leaf), now + 800 * kDay);
  expectP256(leaf);
  expectSerialBelow2To126(leaf);

  EXPECT_EQ(X509_get_key_usage(leaf), unsigned{KU_DIGITAL_SIGNATURE});
  EXPECT_EQ(extendedKeyUsages(leaf), std::vector<int>{NID_server_auth});
  EXPECT_EQ(subjectAltNames(leaf),
            (std::vector<std::string>{"DNS:localhost", "IP:7f000001",
                                      "IP:00000000000000000000000000000001"}));
  EXPECT_EQ(X509_get_ext_by_NID(leaf, NID_basic_constraints, -1), -1);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(leaf), X509_get0_serialNumber(bundle.CA.get())),
            0);
}

TEST(EnsureTest, SecondCallReusesEverything) {
  TempDir tmp;
  const Bundle first = mustEnsure(tmp.path());
  const std::string caFile = ReadFile(tmp / "ca.pem");
  const std::string keyFile = ReadFile(tmp / "localhost-key.pem");

  const Bundle second = mustEnsure(tmp.path());
  EXPECT_FALSE(second.Created);
  EXPECT_FALSE(second.Renewed);
  EXPECT_EQ(Fingerprint(second.CA), Fingerprint(first.CA));
  EXPECT_EQ(Fingerprint(second.Leaf), Fingerprint(first.Leaf));
  EXPECT_EQ(EVP_PKEY_eq(second.TLS.PrivateKey.get(), first.TLS.PrivateKey.get()), 1);
  EXPECT_EQ(ReadFile(tmp / "ca.pem"), caFile);
  EXPECT_EQ(ReadFile(tmp / "localhost-key.pem"), keyFile);
}

struct LifetimeCase {
  const char* name;
  bool fromCAEnd;  // counted back from the CA's end, else from the leaf's
  int daysLeft;
  bool created;
  bool renewed;
};

class EnsureLifetimeTest : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(EnsureLifetimeTest, RenewsOnlyWhatIsNearItsEnd) {
  const LifetimeCase& c = GetParam();
  TempDir tmp;
  const Bundle first = mustEnsure(tmp.path(), wholeSecondNow());
  const auto end = notAfter(c.fromCAEnd ? first.CA.get() : first.Leaf.get());
  const auto later = end - c.daysLeft * kDay;

  const Bundle second = mustEnsure(tmp.path(), later);
  EXPECT_EQ(second.Created, c.created);
  EXPECT_EQ(second.Renewed, c.renewed);
  EXPECT_EQ(Fingerprint(second.CA) == Fingerprint(first.CA), !c.created);
  EXPECT_EQ(Fingerprint(second.Leaf) == Fingerprint(first.Leaf), !c.renewed);
  EXPECT_TRUE(signedBy(second.Leaf.get(), second.CA.get()));
  if (c.renewed) {
    EXPECT_EQ(notAfter(second.Leaf.get()), later + 800 * kDay);
  }
  if (c.created) {
    EXPECT_EQ(notAfter(second.CA.get()), later + 7300 * kDay);
  }
}

INSTANTIATE_TEST_SUITE_P(Margins, EnsureLifetimeTest,
                         ::testing::Values(LifetimeCase{"leaf44", false, 44, false, true},
                                           LifetimeCase{"leaf45", false, 45, false, false},
                                           LifetimeCase{"leaf46", false, 46, false, false},
                                           LifetimeCase{"ca89", true, 89, true, true},
                                           // The leaf ended long before; the CA itself stays.
                                           LifetimeCase{"ca90", true, 90, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct RepairCase {
  const char* name;
  std::function<void(const fs::path& dir)> damage;
  bool created;
  bool renewed;
};

void writeOtherKey(const fs::path& path) {
  auto key = newKey();
  ASSERT_TRUE(key.ok());
  WriteFile(path, encodePEM("EC PRIVATE KEY", encodeECPrivateKey(key->get())));
}

void writePairOf(const fs::path& dir, const std::string& stem, const testing::TestCert& pair) {
  ASSERT_TRUE(
      writePair(dir / (stem + ".pem"), dir / (stem + "-key.pem"), pair.cert.get(), pair.key.get())
          .ok());
}

class EnsureRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(EnsureRepairTest, ReplacesWhatIsBrokenAndKeepsTheRest) {
  const RepairCase& c = GetParam();
  TempDir tmp;
  const Bundle first = mustEnsure(tmp.path());
  c.damage(tmp.path());
  const Paths files = paths(tmp.path());
  auto damagedCA = loadPair(files.ca, files.caKey);
  const std::string caOnDisk = damagedCA.ok() ? Fingerprint(damagedCA->cert) : "";

  const Bundle second = mustEnsure(tmp.path());
  EXPECT_EQ(second.Created, c.created);
  EXPECT_EQ(second.Renewed, c.renewed);
  EXPECT_EQ(Fingerprint(second.CA) == caOnDisk, !c.created);
  EXPECT_EQ(Fingerprint(second.Leaf) == Fingerprint(first.Leaf), !c.renewed);
  EXPECT_TRUE(signedBy(second.Leaf.get(), second.CA.get()));
  // What is on disk now loads back as the bundle in use.
  auto ca = loadPair(files.ca, files.caKey);
  auto leaf = loadPair(files.leaf, files.leafKey);
  ASSERT_TRUE(ca.ok() && leaf.ok());
  EXPECT_EQ(Fingerprint(ca->cert), Fingerprint(second.CA));
  EXPECT_EQ(Fingerprint(leaf->cert), Fingerprint(second.Leaf));
}

INSTANTIATE_TEST_SUITE_P(
    Damage, EnsureRepairTest,
    ::testing::Values(
        RepairCase{"CAFileMissing", [](const fs::path& d) { fs::remove(d / "ca.pem"); }, true,
                   true},
        RepairCase{"CAWithoutPEM", [](const fs::path& d) { WriteFile(d / "ca.pem", "not pem"); },
                   true, true},
        RepairCase{"CAKeySwapped", [](const fs::path& d) { writeOtherKey(d / "ca-key.pem"); }, true,
                   true},
        RepairCase{"CABlockNotACertificate",
                   [](const fs::path& d) {
                     WriteFile(d / "ca.pem", encodePEM("CERTIFICATE", "\x30\x03\x02\x01\x01"));
                   },
                   true, true},
        RepairCase{"CANotACA",
                   [](const fs::path& d) {
                     writePairOf(d, "ca", testing::MakeCA("Kavro Lab Local Agent CA", false));
                   },
                   true, true},
        RepairCase{"CAWithTrailingBytesInItsDER",
                   [](const fs::path& d) {
                     const auto der = decodeFirstPEM(ReadFile(d / "ca.pem"));
                     WriteFile(d / "ca.pem", encodePEM("CERTIFICATE", *der + "x"));
                   },
                   true, true},
        // A CA from elsewhere, good but without a subject key identifier.
        RepairCase{"ForeignCAKept",
                   [](const fs::path& d) {
                     writePairOf(d, "ca", testing::MakeCA("Kavro Lab Local Agent CA"));
                   },
                   false, true},
        RepairCase{"LeafKeyMissing", [](const fs::path& d) { fs::remove(d / "localhost-key.pem"); },
                   false, true},
        RepairCase{"LeafWithoutPEM",
                   [](const fs::path& d) { WriteFile(d / "localhost.pem", "garbage"); }, false,
                   true},
        RepairCase{"LeafKeyPKCS8",
                   [](const fs::path& d) {
                     // The right key, but not in SEC 1 form.
                     auto pair = loadPair(d / "localhost.pem", d / "localhost-key.pem");
                     ASSERT_TRUE(pair.ok());
                     WriteFile(d / "localhost-key.pem", testing::KeyPEM(pair->key.get()));
                   },
                   false, true},
        RepairCase{"LeafFromForeignCA",
                   [](const fs::path& d) {
                     const testing::TestCert foreign = testing::MakeCA("Kavro Lab Local Agent CA");
                     writePairOf(d, "localhost",
                                 testing::MakeLeaf("DNS:localhost,IP:127.0.0.1", foreign.cert.get(),
                                                   foreign.key.get()));
                   },
                   false, true},
        RepairCase{"NewKeyNextToOldLeaf",
                   [](const fs::path& d) { writeOtherKey(d / "localhost-key.pem"); }, false, true},
        RepairCase{"BlockTypeDoesNotMatter",
                   [](const fs::path& d) {
                     const auto der = decodeFirstPEM(ReadFile(d / "ca.pem"));
                     WriteFile(d / "ca.pem", "leading words\n" + encodePEM("SOMETHING", *der));
                   },
                   false, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(EnsureTest, KeyIsWrittenBeforeItsCertificate) {
  TempDir tmp;
  mustEnsure(tmp.path());
  const std::string oldLeaf = ReadFile(tmp / "localhost.pem");
  const std::string oldKey = ReadFile(tmp / "localhost-key.pem");
  // A leaf that must be renewed, and a certificate path that cannot be replaced.
  fs::remove(tmp / "localhost.pem");
  fs::create_directories(tmp / "localhost.pem/blocker");

  auto failed = Ensure(tmp.path());
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("localhost.pem"));
  EXPECT_NE(ReadFile(tmp / "localhost-key.pem"), oldKey) << "the new key went first";
  EXPECT_TRUE(fs::is_directory(tmp / "localhost.pem")) << "the target is untouched";
  EXPECT_FALSE(fs::exists(tmp / "localhost.pem.tmp"));

  // The new key now stands next to the old certificate: the next call sees
  // the mismatch and issues a matching pair.
  fs::remove_all(tmp / "localhost.pem");
  WriteFile(tmp / "localhost.pem", oldLeaf);
  const Bundle repaired = mustEnsure(tmp.path());
  EXPECT_FALSE(repaired.Created);
  EXPECT_TRUE(repaired.Renewed);
}

TEST(EnsureTest, UnwritableCAFailsWithTheFileError) {
  TempDir tmp;
  fs::create_directories(tmp / "ca.pem/blocker");
  auto failed = Ensure(tmp.path());
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("ca.pem"));
  EXPECT_FALSE(fs::exists(tmp / "localhost.pem"));
}

TEST(EnsureTest, FolderThatCannotBeCreatedFails) {
  TempDir tmp;
  WriteFile(tmp / "file", "x");
  auto failed = Ensure(tmp / "file/certs");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("file/certs"));
}

TEST(LoadPairTest, NamesWhatIsWrong) {
  TempDir tmp;
  mustEnsure(tmp.path());
  const Paths files = paths(tmp.path());
  WriteFile(tmp / "text", "no block here\n");

  auto noCertBlock = loadPair(tmp / "text", files.caKey);
  auto noKeyBlock = loadPair(files.ca, tmp / "text");
  auto mismatch = loadPair(files.ca, files.leafKey);
  auto missing = loadPair(tmp / "absent.pem", files.caKey);
  ASSERT_FALSE(noCertBlock.ok() || noKeyBlock.ok() || mismatch.ok() || missing.ok());
  EXPECT_EQ(noCertBlock.error().Text(), "berkas PEM rusak");
  EXPECT_EQ(noKeyBlock.error().Text(), "berkas PEM rusak");
  EXPECT_EQ(mismatch.error().Text(), "kunci tidak cocok dengan sertifikat");
  EXPECT_THAT(missing.error().Text(), HasSubstr("absent.pem"));
  EXPECT_TRUE(loadPair(files.ca, files.caKey).ok());
}

TEST(FingerprintTest, IsSha256OfTheDERInBase64) {
  const auto der = decodeFirstPEM(kKnownCA);
  ASSERT_TRUE(der);
  const auto* cursor = reinterpret_cast<const unsigned char*>(der->data());
  X509Handle cert(d2i_X509(nullptr, &cursor, static_cast<long>(der->size())));
  ASSERT_TRUE(cert);
  EXPECT_EQ(Fingerprint(cert), kKnownCAFingerprint);

  TempDir tmp;
  const Bundle bundle = mustEnsure(tmp.path());
  for (const X509Handle* c : {&bundle.CA, &bundle.Leaf}) {
    const std::string print = Fingerprint(*c);
    EXPECT_EQ(print.size(), 51u);
    EXPECT_THAT(print, StartsWith("sha256/"));
    EXPECT_EQ(print.back(), '=');
  }
  EXPECT_NE(Fingerprint(bundle.CA), Fingerprint(bundle.Leaf));
}

TEST(SerialTest, DrawsAreNonNegativeBelow2To126AndUseTheRange) {
  int longest = 0;
  for (int i = 0; i < 64; ++i) {
    auto number = serial();
    ASSERT_TRUE(number.ok());
    EXPECT_FALSE(BN_is_negative(number->get()));
    EXPECT_LE(BN_num_bits(number->get()), 126);
    longest = std::max(longest, BN_num_bits(number->get()));
  }
  EXPECT_GE(longest, 120) << "64 draws below 2^120 would mean a smaller range";
}

}  // namespace
}  // namespace kavrolab::certs
