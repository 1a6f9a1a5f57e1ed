// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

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
std::string_view TrimSpace(std::string_view text);

}  // namespace kavrolab::base
