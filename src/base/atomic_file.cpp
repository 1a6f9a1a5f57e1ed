// Temporary sibling plus rename, with standard C++ file streams.
#include "base/atomic_file.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace kavrolab::base {
namespace fs = std::filesystem;

namespace {

Error fileError(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return Error(std::string(what) + " " + path.string() + ": " + ec.message());
}

// Creates `tmp` afresh with `perms` set before any content is written.
// File streams leave the reason of a failure in errno.
std::error_code lastError(std::errc fallback) {
  return errno != 0 ? std::error_code(errno, std::generic_category())
                    : std::make_error_code(fallback);
}

Status writeTemporary(const fs::path& tmp, std::string_view bytes, fs::perms perms) {
  std::error_code ec;
  // A leftover may be read-only or carry other permissions: start anew.
  fs::remove(tmp, ec);
  errno = 0;
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) {
    return fileError("open", tmp, lastError(std::errc::io_error));
  }
  fs::permissions(tmp, perms, fs::perm_options::replace, ec);
  if (ec) {
    return fileError("chmod", tmp, ec);
  }
  errno = 0;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    return fileError("write", tmp, lastError(std::errc::io_error));
  }
  return Ok();
}

}  // namespace

Status WriteFileAtomic(const fs::path& path, std::string_view bytes, fs::perms perms) {
  fs::path tmp = path;
  tmp += ".tmp";
  if (Status written = writeTemporary(tmp, bytes, perms); !written.ok()) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return written;
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fileError("rename", tmp, ec);
  }
  return Ok();
}

}  // namespace kavrolab::base
