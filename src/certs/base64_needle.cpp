/*
 * Precomputes base64 signs of a byte string and tests base64 text for them. The constructor builds
 * up to three signs once, and MayBeIn only strips white space and searches.
 */
#include "certs/base64_needle.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <iterator>

namespace kavrolab::certs {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

Base64Needle::Base64Needle(std::string_view bytes) {
  for (std::size_t skip = 0; skip < signs_.size() && skip < bytes.size(); ++skip) {
    // Example: 10 bytes with skip 1 leave 9 bytes, which is three whole groups encoded as 12
    // characters. The last byte is dropped because its group would need padding.
    const std::size_t whole = (bytes.size() - skip) / 3 * 3;
    std::string& sign = signs_[skip];
    sign.resize(whole / 3 * 4 + 1);  // EVP_EncodeBlock ends it with a NUL
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(sign.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()) + skip,
                                       static_cast<int>(whole));
    sign.resize(static_cast<std::size_t>(std::max(length, 0)));
  }
}

bool Base64Needle::MayBeIn(std::string_view encoded) const {
  std::string compact;
  compact.reserve(encoded.size());
  // PEM text breaks its lines, so all white space is removed before searching.
  std::copy_if(encoded.begin(), encoded.end(), std::back_inserter(compact),
               [](char c) { return !isSpace(c); });
  // A sign left empty (bytes too short for a whole group) cannot rule out.
  return std::any_of(signs_.begin(), signs_.end(), [&compact](const std::string& sign) {
    return sign.empty() || compact.find(sign) != std::string::npos;
  });
}

}  // namespace kavrolab::certs
