// Splits the Arduino CLI's merged output into lines as it arrives. Progress
// bars redraw with carriage returns, so a carriage return that is not part of
// a line end also ends a line: every redraw becomes a line of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavrolab::toolchain {

struct SplitResult {
  std::size_t advance = 0;                // bytes consumed from the front
  std::optional<std::string_view> token;  // the line, without its terminator
};

// The splitter: scans `data` from its start for the first byte that ends a
// line. A line feed ends one, and all carriage returns directly before it
// are dropped from the line; a carriage return ends one when the next byte
// is present and is not a line feed (the carriage return is dropped); a
// carriage return that is the last byte seen waits for more data. At the end
// of the output (`atEOF`) what remains, with trailing carriage returns
// dropped, is the last line; nothing remaining means no line. No token and
// no advance: more data is needed.
[[nodiscard]] SplitResult scanLinesOrCR(std::string_view data, bool atEOF);

// Feeds output through scanLinesOrCR with a bounded buffer: it starts at
// `initial` bytes and grows up to `maximum`. A line that does not fit
// (its text plus its terminator longer than `maximum`) stops the scanner for
// good.
class LineScanner {
 public:
  static constexpr std::size_t kInitialBuffer = 64 * 1024;
  static constexpr std::size_t kMaxLine = 1024 * 1024;

  explicit LineScanner(std::size_t initial = kInitialBuffer, std::size_t maximum = kMaxLine);

  // Where to put the next bytes of output; empty once the scanner has stopped.
  [[nodiscard]] std::span<char> Space();
  // Records that `n` bytes were written at the front of Space().
  void Commit(std::size_t n);
  // Marks the end of the output.
  void Finish() { atEOF_ = true; }

  // The next complete line, valid until the next call of any member;
  // nothing when more output is needed, at the end, or after a stop.
  [[nodiscard]] std::optional<std::string_view> Next();

  // A line too long for the buffer stopped the scanner.
  [[nodiscard]] bool TooLong() const { return tooLong_; }
  // No more lines will come: stopped, or finished with nothing left.
  [[nodiscard]] bool Stopped() const { return tooLong_ || (atEOF_ && start_ == end_); }

 private:
  std::string buffer_;
  std::size_t maximum_;
  std::size_t start_ = 0;  // first byte not yet split
  std::size_t end_ = 0;    // one past the last byte read
  bool atEOF_ = false;
  bool tooLong_ = false;
};

}  // namespace kavrolab::toolchain
