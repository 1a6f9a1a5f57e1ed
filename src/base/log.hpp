// The agent log: one line per event in "agent.log" under the logs folder,
// rotated by size with three older copies. Each line is
//   <local time with ms and zone> <level word> <message>
// with line feeds in the message replaced by " | ". Lines logged before Init
// (or when it fails) go to the standard error the process was started with.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/format.hpp"
#include "platform/clock.hpp"
#include "platform/file.hpp"

namespace kavrolab::base::log {

inline constexpr std::uint64_t kRotateLimitBytes = 5'242'880;
inline constexpr int kRotatedCopies = 3;
inline constexpr std::string_view kFileName = "agent.log";

// Level words are five characters wide, so the message always starts in the
// same column.
inline constexpr std::string_view kInfo = "INFO ";
inline constexpr std::string_view kWarn = "WARN ";
inline constexpr std::string_view kError = "ERROR";

using EchoWriter = std::function<void(std::string_view)>;

// The size-rotating file behind the log. Write holds the mutex for the write,
// the echo and any rotation, so lines never interleave or split.
class RotatingFile {
 public:
  // Opens (creating with mode 0600) "agent.log" in `logsDir`.
  static Result<std::unique_ptr<RotatingFile>> Open(const std::filesystem::path& logsDir,
                                                    EchoWriter echo);

  // Writes one whole line; rotates first when it would pass the limit.
  Status Write(std::string_view bytes);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  RotatingFile(std::filesystem::path path, EchoWriter echo)
      : path_(std::move(path)), echo_(std::move(echo)) {}
  Status openFile();
  Status rotate();
  Status append(std::string_view bytes);  // under mu_, shared or not

  // Shared by writers, held alone to reopen or rotate the file.
  std::shared_mutex mu_;
  std::filesystem::path path_;
  platform::File file_;
  std::atomic<std::uint64_t> size_ = 0;
  EchoWriter echo_;
};

// "2025-03-01T14:05:09.123+07:00", or "...Z" when the local zone is UTC.
std::string FormatTimestamp(const platform::LocalTime& time);

// The full line (with its line break) for a message at a level.
std::string FormatLine(const platform::LocalTime& time, std::string_view level,
                       std::string_view message);

// Opens the process log in `logsDir`. With echo, every line is also written
// to that writer (standard error in the console modes).
Status Init(const std::filesystem::path& logsDir, EchoWriter echo = nullptr);

// Writes one line to the process log.
void Emit(std::string_view level, std::string_view message);

template <typename... Args>
void Line(std::string_view level, std::string_view format, const Args&... args) {
  Emit(level, Format(format, args...));
}

template <typename... Args>
void Infof(std::string_view format, const Args&... args) {
  Emit(kInfo, Format(format, args...));
}

template <typename... Args>
void Warnf(std::string_view format, const Args&... args) {
  Emit(kWarn, Format(format, args...));
}

template <typename... Args>
void Errorf(std::string_view format, const Args&... args) {
  Emit(kError, Format(format, args...));
}

}  // namespace kavrolab::base::log
