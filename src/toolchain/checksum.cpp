// File hashing with OpenSSL's EVP digest, read in 256 KiB blocks.
#include "toolchain/checksum.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "base/format.hpp"
#include "base/text.hpp"

namespace kavrolab::toolchain {
namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

std::string hex(const unsigned char* data, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

base::Result<std::string> fileSHA256(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Error(
        base::Format("open %s: %s", path.string(), std::generic_category().message(errno)));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return base::Error("sha256: cannot start the digest");
  }
  std::vector<char> block(kReadBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.bad()) {
      return base::Error(
          base::Format("read %s: %s", path.string(), std::generic_category().message(errno)));
    }
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &size);
  return hex(digest, size);
}

std::optional<std::string> checksumFor(std::string_view list, std::string_view fileName) {
  std::optional<std::string> found;
  while (!list.empty()) {
    const auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto parts = base::SplitFields(line);
    if (parts.size() == 2 && parts[1] == fileName) {
      found = base::ToLower(parts[0]);
    }
  }
  return found;
}

}  // namespace kavrolab::toolchain
