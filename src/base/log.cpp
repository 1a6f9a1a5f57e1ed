#include "base/log.hpp"

#include <atomic>
#include <cstdlib>

#include "base/text.hpp"

namespace kavrolab::base::log {
namespace {

// The process log. Set once by Init and never replaced afterwards; until then
// lines go to standard error.
std::atomic<RotatingFile*> processLog{nullptr};

Error fileError(std::string_view what, const std::filesystem::path& path,
                const std::error_code& ec) {
  return Error(Format("%s %s: %s", what, path.string(), ec.message()));
}

}  // namespace

Result<std::unique_ptr<RotatingFile>> RotatingFile::Open(const std::filesystem::path& logsDir,
                                                         EchoWriter echo) {
  std::unique_ptr<RotatingFile> log(new RotatingFile(logsDir / kFileName, std::move(echo)));
  KAVROLAB_RETURN_IF_ERROR(log->openFile());
  return log;
}

Status RotatingFile::openFile() {
  std::error_code ec;
  file_ = platform::File::OpenForAppend(path_, ec);
  if (ec) {
    return fileError("open", path_, ec);
  }
  size_ = file_.Size(ec);
  if (ec) {
    file_.Close();
    return fileError("stat", path_, ec);
  }
  return Ok();
}

Status RotatingFile::rotate() {
  file_.Close();
  std::error_code ignored;
  for (int n = kRotatedCopies - 1; n >= 1; --n) {
    const auto from = path_.string() + "." + std::to_string(n);
    const auto to = path_.string() + "." + std::to_string(n + 1);
    std::filesystem::rename(from, to, ignored);
  }
  std::filesystem::rename(path_, path_.string() + ".1", ignored);
  KAVROLAB_RETURN_IF_ERROR(openFile());
  size_ = 0;
  return Ok();
}

Status RotatingFile::Write(std::string_view bytes) {
  {
    // Appends of whole lines need no lock between writers: the file is in
    // append mode, so each line lands whole. Two writers may both pass the
    // check and overshoot the limit by a line, which is harmless.
    std::shared_lock lock(mu_);
    if (file_.IsOpen() && size_.load() + bytes.size() <= kRotateLimitBytes) {
      return append(bytes);
    }
  }
  std::unique_lock lock(mu_);
  if (!file_.IsOpen() || size_.load() + bytes.size() > kRotateLimitBytes) {
    // A failed reopen leaves the file closed; the next line tries again.
    KAVROLAB_RETURN_IF_ERROR(rotate());
  }
  return append(bytes);
}

Status RotatingFile::append(std::string_view bytes) {
  std::error_code ec;
  size_ += file_.Write(bytes, ec);
  if (echo_) {
    echo_(bytes);
  }
  if (ec) {
    return fileError("write", path_, ec);
  }
  return Ok();
}

std::string FormatTimestamp(const platform::LocalTime& t) {
  std::string out;
  out.reserve(32);
  AppendZeroPadded(out, t.year, 4);
  out += '-';
  AppendZeroPadded(out, t.month, 2);
  out += '-';
  AppendZeroPadded(out, t.day, 2);
  out += 'T';
  AppendZeroPadded(out, t.hour, 2);
  out += ':';
  AppendZeroPadded(out, t.minute, 2);
  out += ':';
  AppendZeroPadded(out, t.second, 2);
  out += '.';
  AppendZeroPadded(out, t.millisecond, 3);
  if (t.utcOffsetSeconds == 0) {
    return out + "Z";
  }
  const int offsetMinutes = std::abs(t.utcOffsetSeconds) / 60;
  out += t.utcOffsetSeconds < 0 ? '-' : '+';
  AppendZeroPadded(out, offsetMinutes / 60, 2);
  out += ':';
  AppendZeroPadded(out, offsetMinutes % 60, 2);
  return out;
}

std::string FormatLine(const platform::LocalTime& time, std::string_view level,
                       std::string_view message) {
  std::string line = FormatTimestamp(time);
  line += ' ';
  line += level;
  line += ' ';
  line.reserve(line.size() + message.size() + 1);
  for (const char c : message) {
    if (c == '\n') {
      line += " | ";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

Status Init(const std::filesystem::path& logsDir, EchoWriter echo) {
  auto opened = RotatingFile::Open(logsDir, std::move(echo));
  if (!opened.ok()) {
    return opened.error();
  }
  // The process log lives until the process ends: lines may be logged from
  // any thread up to the very last moment, so it is never destroyed.
  RotatingFile* expected = nullptr;
  auto file = std::move(opened).value();
  if (!processLog.compare_exchange_strong(expected, file.get())) {
    return Error("the agent log is already open");
  }
  (void)file.release();
  return Ok();
}

void Emit(std::string_view level, std::string_view message) {
  const std::string line =
      FormatLine(platform::ToLocalTime(std::chrono::system_clock::now()), level, message);
  RotatingFile* destination = processLog.load();
  if (destination == nullptr) {
    platform::WriteStandardError(line);
    return;
  }
  (void)destination->Write(line);
}

}  // namespace kavrolab::base::log
