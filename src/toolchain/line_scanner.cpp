#include "toolchain/line_scanner.hpp"

#include <algorithm>
#include <cstring>

namespace kavrolab::toolchain {
namespace {

std::string_view dropTrailingCR(std::string_view text) {
  while (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  return text;
}

std::size_t find(std::string_view data, char byte, std::size_t limit) {
  const void* at = std::memchr(data.data(), byte, limit);
  return at == nullptr ? limit
                       : static_cast<std::size_t>(static_cast<const char*>(at) - data.data());
}

}  // namespace

SplitResult scanLinesOrCR(std::string_view data, bool atEOF) {
  if (data.empty()) {
    return {};
  }
  // memchr over the whole buffer is far faster than a byte loop; only the
  // first carriage return before the first line feed can end a line early.
  const std::size_t feed = find(data, '\n', data.size());
  const std::size_t cr = find(data, '\r', feed);
  if (cr < feed) {
    if (cr + 1 < data.size()) {
      if (data[cr + 1] != '\n') {
        return {cr + 1, data.substr(0, cr)};
      }
    } else if (!atEOF) {
      return {};  // a final carriage return may be the first half of "\r\n"
    }
  }
  if (feed < data.size()) {
    return {feed + 1, dropTrailingCR(data.substr(0, feed))};
  }
  if (atEOF) {
    return {data.size(), dropTrailingCR(data)};
  }
  return {};
}

LineScanner::LineScanner(std::size_t initial, std::size_t maximum)
    : buffer_(std::min(initial, maximum), '\0'), maximum_(maximum) {}

std::span<char> LineScanner::Space() {
  if (tooLong_ || atEOF_) {
    return {};
  }
  // Move the unsplit rest to the front when the end is reached or most of
  // the buffer is already split, so the buffer only grows for long lines.
  if (start_ > 0 && (end_ == buffer_.size() || start_ > buffer_.size() / 2)) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (end_ == buffer_.size()) {
    if (buffer_.size() >= maximum_) {
      tooLong_ = true;
      return {};
    }
    buffer_.resize(std::min(std::max<std::size_t>(buffer_.size() * 2, 1), maximum_));
  }
  return {buffer_.data() + end_, buffer_.size() - end_};
}

void LineScanner::Commit(std::size_t n) {
  end_ = std::min(end_ + n, buffer_.size());
}

std::optional<std::string_view> LineScanner::Next() {
  if (tooLong_ || start_ == end_) {
    return std::nullopt;
  }
  const SplitResult split =
      scanLinesOrCR(std::string_view(buffer_).substr(start_, end_ - start_), atEOF_);
  start_ += split.advance;
  return split.token;
}

}  // namespace kavrolab::toolchain
