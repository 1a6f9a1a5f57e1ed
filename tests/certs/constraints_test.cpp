// The CA vouches only for loopback names: leaves for anything else issued
// under it fail verification even though the CA's key signed them.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "certs/bundle.hpp"
#include "support/temp_dir.hpp"
#include "test_certs.hpp"

namespace kavrolab::certs {
namespace {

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
  const KeyHandle caKey = testing::LoadCAKey(tmp.path());
  const IssuedPair leaf = testing::MakeLeaf(c.subjectAltNames, bundle->CA.get(), caKey.get());

  EXPECT_EQ(testing::VerifyFor(leaf.cert.get(), bundle->CA.get(), c.host), c.verdict)
      << X509_verify_cert_error_string(
             testing::VerifyFor(leaf.cert.get(), bundle->CA.get(), c.host));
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
    EXPECT_EQ(testing::VerifyFor(bundle->Leaf.get(), bundle->CA.get(), host), X509_V_OK) << host;
  }
  EXPECT_EQ(testing::VerifyFor(bundle->Leaf.get(), bundle->CA.get(), "127.0.0.2"),
            X509_V_ERR_IP_ADDRESS_MISMATCH);
}

}  // namespace
}  // namespace kavrolab::certs
