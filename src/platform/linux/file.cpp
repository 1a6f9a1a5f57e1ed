/*
 * Wraps a POSIX descriptor in a move-only File that can open for append, write completely, report
 * its size and close once. The free functions write to standard output and error through the same
 * write loop. Errors come back through error_code, never as exceptions.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kavrolab::platform {
namespace {

std::size_t writeAll(int fd, std::string_view bytes, std::error_code& ec) {
  std::size_t done = 0;
  // write may take fewer bytes than asked, so the loop runs until all are written; EINTR retries,
  // and any other error stops with the count written so far.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      ec.assign(errno, std::generic_category());
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

File::~File() {
  Close();
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File File::OpenForAppend(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  // O_APPEND places every write at the current end even with other writers; new files get mode
  // 0600, and O_CLOEXEC keeps the descriptor out of programs this process execs.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    ec.assign(errno, std::generic_category());
    return File();
  }
  return File(fd);
}

std::size_t File::Write(std::string_view bytes, std::error_code& ec) {
  ec.clear();
  if (fd_ < 0) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  return writeAll(fd_, bytes, ec);
}

std::uint64_t File::Size(std::error_code& ec) const {
  ec.clear();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ec.assign(errno, std::generic_category());
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

void File::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void WriteStandardError(std::string_view bytes) {
  std::error_code ignored;
  writeAll(STDERR_FILENO, bytes, ignored);
}

void WriteStandardOutput(std::string_view bytes) {
  std::error_code ignored;
  writeAll(STDOUT_FILENO, bytes, ignored);
}

}  // namespace kavrolab::platform
