#include "certs/base64_needle.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

namespace kavrolab::certs {
namespace {

std::string encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// PEM's 64-character lines, with the line end a bundle may use.
std::string wrap(const std::string& text, std::string_view lineEnd) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 64) {
    out += text.substr(at, 64);
    out += lineEnd;
  }
  return out;
}

std::string randomBytes(std::mt19937& random, std::size_t count) {
  std::string out(count, '\0');
  for (char& c : out) {
    c = static_cast<char>(random() & 0xff);
  }
  return out;
}

// Every place the bytes can start within a base64 group, between line
// breaks of either kind, and at either end of the text.
TEST(Base64NeedleTest, FindsTheBytesWhereverTheyStart) {
  std::mt19937 random(7);
  for (const std::size_t length : {3u, 4u, 5u, 40u, 91u}) {
    const std::string needleBytes = randomBytes(random, length);
    const Base64Needle needle(needleBytes);
    for (std::size_t before = 0; before < 7; ++before) {
      for (const std::size_t after : {0u, 1u, 2u, 150u}) {
        const std::string bytes =
            randomBytes(random, before) + needleBytes + randomBytes(random, after);
        SCOPED_TRACE(testing::Message()
                     << length << " bytes after " << before << ", then " << after);
        EXPECT_TRUE(needle.MayBeIn(encode(bytes)));
        EXPECT_TRUE(needle.MayBeIn(wrap(encode(bytes), "\n")));
        EXPECT_TRUE(needle.MayBeIn(wrap(encode(bytes), "\r\n")));
      }
    }
  }
}

TEST(Base64NeedleTest, TextWithoutTheBytesIsRuledOut) {
  std::mt19937 random(11);
  const std::string needleBytes = randomBytes(random, 40);
  const Base64Needle needle(needleBytes);
  for (int round = 0; round < 50; ++round) {
    EXPECT_FALSE(needle.MayBeIn(wrap(encode(randomBytes(random, 1500)), "\n")));
  }
  // One bit off in the middle, which every alignment's groups cover.
  std::string almost = needleBytes;
  almost[20] = static_cast<char>(almost[20] ^ 0x01);
  EXPECT_FALSE(needle.MayBeIn(encode(almost)));
}

// One or two bytes fill no whole group, so nothing can be ruled out.
TEST(Base64NeedleTest, TooShortToTellRulesNothingOut) {
  EXPECT_TRUE(Base64Needle("\x30").MayBeIn("AAAA"));
  EXPECT_TRUE(Base64Needle(std::string("\x30\x00", 2)).MayBeIn(""));
}

}  // namespace
}  // namespace kavrolab::certs
