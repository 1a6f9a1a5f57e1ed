// Throwaway certificates for the server tests: a P-256 CA and a leaf for
// 127.0.0.1 and localhost signed by it, all as PEM text.
#pragma once

#include <string>

namespace kavrolab::testing {

struct TestCertificates {
  std::string caPem;
  std::string leafPem;
  std::string leafKeyPem;
};

// Makes a fresh set; fails the calling test (and returns empty texts) when
// OpenSSL refuses.
TestCertificates MakeTestCertificates();

}  // namespace kavrolab::testing
