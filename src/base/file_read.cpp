#include "base/file_read.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <system_error>

namespace kavrolab::base {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) {
  return error != 0 ? std::generic_category().message(error) : "failed";
}

}  // namespace

Result<std::string> ReadWholeFile(const fs::path& path) {
  // A folder opens as a stream on Linux and then reports a size no read can
  // fill (sizing a string from it once threw std::bad_alloc), and a pipe
  // could block forever: only regular files go further.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || status.type() == fs::file_type::not_found) {
    return Error("open " + path.string() + ": " +
                 (ec ? ec.message() : std::generic_category().message(ENOENT)));
  }
  if (!fs::is_regular_file(status)) {
    return Error("read " + path.string() + ": not a regular file");
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Error("open " + path.string() + ": " + reason(errno));
  }
  // Sized up front: a growing string copies a system certificate bundle of a
  // few hundred kilobytes several times over.
  const std::uintmax_t size = fs::file_size(path, ec);
  std::string text(ec ? 0 : static_cast<std::size_t>(size), '\0');
  errno = 0;
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // A file that grew since its size was taken, or one that reports no size
  // (those under /proc), is read on to its end.
  std::array<char, 16 * 1024> block{};
  while (in.good() &&
         in.read(block.data(), static_cast<std::streamsize>(block.size())).gcount() > 0) {
    text.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) {
    return Error("read " + path.string() + ": " + reason(errno));
  }
  return text;
}

}  // namespace kavrolab::base
