// Owner-only files written in place.
#include "base/private_file.hpp"

#include <fstream>
#include <system_error>

namespace kavrolab::base {

namespace fs = std::filesystem;

base::Status WritePrivateFile(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    return base::Error("open " + path.string() + ": cannot write");
  }
  // Narrow the permissions while the file is still empty, so the secret is
  // never on disk readable by others.
  std::error_code ec;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  if (ec) {
    return base::Error("chmod " + path.string() + ": " + ec.message());
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    return base::Error("write " + path.string() + ": failed");
  }
  return base::Ok();
}

}  // namespace kavrolab::base
