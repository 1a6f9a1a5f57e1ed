/*
 * Creates a directory and any missing parents, parents first by recursion, with mode 0700 as
 * masked by umask, and reports failure through the error_code instead of throwing.
 */
#include "platform/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kavrolab::platform {
namespace {

bool isDirectory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void CreateDirectoriesOwnerOnly(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  if (path.empty() || isDirectory(path)) {
    return;
  }
  const std::filesystem::path parent = path.parent_path();
  // The parent of a root such as "/" is the root itself, which would otherwise recurse forever.
  if (!parent.empty() && parent != path) {
    CreateDirectoriesOwnerOnly(parent, ec);
    if (ec) {
      return;
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EEXIST && isDirectory(path)) {
      return;  // made by someone else in the meantime
    }
    // EEXIST with no directory there means some other kind of file holds the name, so it is
    // reported as ENOTDIR.
    ec.assign(err == EEXIST ? ENOTDIR : err, std::generic_category());
  }
}

}  // namespace kavrolab::platform
