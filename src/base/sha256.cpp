#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "base/format.hpp"
#include "base/hex.hpp"

namespace kavrolab::base {
namespace {

// Large enough that a download of a few hundred megabytes is hashed at the
// speed of the disk rather than of the calls into OpenSSL.
constexpr std::size_t kReadBlock = 256 * 1024;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Sha256Digest Sha256(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int size = 0;
  // With the built-in provider the only way for a digest to fail is an
  // allocation that failed, so it is reported as one.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    throw std::bad_alloc();
  }
  return digest;
}

std::string Sha256Hex(std::string_view bytes) {
  return HexLower(Sha256(bytes));
}

Result<std::string> FileSha256Hex(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error(Format("open %s: %s", path.string(), std::generic_category().message(errno)));
  }
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return Error("sha256: cannot start the digest");
  }
  std::vector<char> block(kReadBlock);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.bad()) {
      return Error(Format("read %s: %s", path.string(), std::generic_category().message(errno)));
    }
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return Error("sha256: cannot finish the digest");
  }
  return HexLower(digest);
}

}  // namespace kavrolab::base
