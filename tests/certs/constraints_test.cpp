// The CA vouches only for loopback names: leaves for anything else issued
// under it fail verification even though the CA's key signed them.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "certs/bundle.hpp"
#include "certs/pem_files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace kavrolab::certs {
namespace {

// Verifies `leaf` for `host` (a DNS name or an IP address) against `root` as
// the only trusted certificate; returns the OpenSSL verify error (X509_V_OK
// when it verifies).
int verifyFor(X509* leaf, X509* root, const std::string& host) {
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      X509_STORE_CTX_free);
  X509_STORE_add_cert(store.get(), root);
  X509_STORE_CTX_init(ctx.get(), store.get(), leaf, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

struct NameCase {
  const char* name;
  const char* subjectAltNames;  // of a leaf issued under the agent's CA
  const char* host;             // the name the client asks for
  int verdict;
};

class NameConstraintsTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameConstraintsTest, CAVouchesOnlyForLoopback) {
  const NameCase& c = GetParam();
  kavrolab::testing::TempDir tmp;
  auto bundle = Ensure(tmp.path());
  ASSERT_TRUE(bundle.ok());
  const Paths files = paths(tmp.path());
  const auto ca = loadPair(files.ca, files.caKey);
  ASSERT_TRUE(ca.ok());
  const testing::TestCert leaf =
      testing::MakeLeaf(c.subjectAltNames, bundle->CA.get(), ca->key.get());

  EXPECT_EQ(verifyFor(leaf.cert.get(), bundle->CA.get(), c.host), c.verdict)
      << X509_verify_cert_error_string(verifyFor(leaf.cert.get(), bundle->CA.get(), c.host));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameConstraintsTest,
    ::testing::Values(
        NameCase{"Localhost", "DNS:localhost", "localhost", X509_V_OK},
        NameCase{"Loopback4", "IP:127.0.0.1", "127.0.0.1", X509_V_OK},
        NameCase{"Loopback6", "IP:::1", "::1", X509_V_OK},
        NameCase{"OtherDomain", "DNS:example.test", "example.test", X509_V_ERR_PERMITTED_VIOLATION},
        NameCase{"SubdomainOfLocalhost", "DNS:evil.localhost.example", "evil.localhost.example",
                 X509_V_ERR_PERMITTED_VIOLATION},
        NameCase{"OtherLoopbackAddress", "IP:127.0.0.2", "127.0.0.2",
                 X509_V_ERR_PERMITTED_VIOLATION},
        NameCase{"PublicAddress", "IP:192.0.2.1", "192.0.2.1", X509_V_ERR_PERMITTED_VIOLATION},
        // One bad name spoils a certificate that also names localhost.
        NameCase{"MixedNames", "DNS:localhost,DNS:example.test", "localhost",
                 X509_V_ERR_PERMITTED_VIOLATION}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(NameConstraintsTest, AgentLeafVerifiesForEachOfItsNames) {
  kavrolab::testing::TempDir tmp;
  auto bundle = Ensure(tmp.path());
  ASSERT_TRUE(bundle.ok());
  for (const char* host : {"localhost", "127.0.0.1", "::1"}) {
    EXPECT_EQ(verifyFor(bundle->Leaf.get(), bundle->CA.get(), host), X509_V_OK) << host;
  }
  EXPECT_EQ(verifyFor(bundle->Leaf.get(), bundle->CA.get(), "127.0.0.2"),
            X509_V_ERR_IP_ADDRESS_MISMATCH);
}

}  // namespace
}  // namespace kavrolab::certs
