// Manifest parsing and the digest the manifest uses.
#include "libraries/manifest.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "base/text.hpp"

namespace kavrolab::libraries {

Manifest parseManifest(std::string_view text) {
  Manifest manifest;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const auto parts = base::SplitFields(line);
    if (parts.size() != 2) {
      continue;
    }
    std::string_view path = parts[1];
    if (path.starts_with("./")) {
      path.remove_prefix(2);
    }
    manifest[std::string(path)] = base::ToLower(parts[0]);
  }
  return manifest;
}

std::string sha256Hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace kavrolab::libraries
