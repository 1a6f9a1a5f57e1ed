// An unbuffered file handle: every Write reaches the operating system before
// it returns, so a line written just before a crash is on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace kavrolab::platform {

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` for appending, creating it readable and writable by the
  // owner only (0600) when missing.
  static File OpenForAppend(const std::filesystem::path& path, std::error_code& ec);

  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  // Writes all of `bytes`; returns the number written before any error.
  std::size_t Write(std::string_view bytes, std::error_code& ec);
  [[nodiscard]] std::uint64_t Size(std::error_code& ec) const;
  void Close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Writes straight to the standard error / output the process was started with.
void WriteStandardError(std::string_view bytes);
void WriteStandardOutput(std::string_view bytes);

}  // namespace kavrolab::platform
