// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavrolab::base {

// Replaces every occurrence of the user's home folder in a text with "~".
// Build and operation logs and every error detail sent to the web page pass
// through it. An empty home replaces nothing.
class HomeMask {
 public:
  HomeMask() = default;
  explicit HomeMask(std::string home) : home_(std::move(home)) {}
  [[nodiscard]] std::string Apply(std::string_view text) const;
  [[nodiscard]] const std::string& home() const { return home_; }

 private:
  std::string home_;
};

// The text with leading and trailing white space removed.
[[nodiscard]] std::string_view TrimSpace(std::string_view text);

// The text with ASCII letters in lower case; other bytes stay as they are.
// Whether the two texts are equal when ASCII letters are compared without
// regard to case.
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);
[[nodiscard]] std::string ToLower(std::string_view text);

// Appends a non-negative `value` in decimal with at least `width` digits,
// zero-padded (negative values count as 0). Timestamps of log lines and
// HTTP answers are made of these, for every request; snprintf costs several
// times as much.
void AppendZeroPadded(std::string& out, int value, int width);

// The runs of non-white-space characters of a line, in order.
[[nodiscard]] std::vector<std::string_view> SplitFields(std::string_view line);

}  // namespace kavrolab::base
