// printf-style formatting with the verbs every log line and message of the
// agent uses: "%s" a text, "%d" a decimal integer, "%v" a value in its natural
// form (an error prints its text), "%q" a double-quoted, escaped text, "%w"
// (which the agent's message texts use for a wrapped error) like "%v", and
// "%%". Mismatches are written into the result in the
// "%!d(string=x)" style instead of failing, so a wrong log call never throws.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::base {

class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kBool, kDouble, kError };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}    // NOLINT
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}  // NOLINT
  FormatArg(const char* text) : kind_(Kind::kText), text_(text) {}         // NOLINT
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value ? 1 : 0) {}  // NOLINT
  template <std::signed_integral I>
  FormatArg(I value) : kind_(Kind::kSigned), signed_(value) {}  // NOLINT
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) FormatArg(U value)
      : kind_(Kind::kUnsigned), unsigned_(value) {}                             // NOLINT
  FormatArg(double value) : kind_(Kind::kDouble), double_(value) {}             // NOLINT
  FormatArg(const Error& error) : kind_(Kind::kError), owned_(error.Text()) {}  // NOLINT

  [[nodiscard]] Kind kind() const { return kind_; }
  // The natural text form ("%v").
  [[nodiscard]] std::string Natural() const;
  [[nodiscard]] bool IsInteger() const {
    return kind_ == Kind::kSigned || kind_ == Kind::kUnsigned;
  }
  [[nodiscard]] bool IsText() const { return kind_ == Kind::kText || kind_ == Kind::kError; }
  // The type word of mismatch markers: "string", "int", "float64", ...
  [[nodiscard]] std::string_view TypeName() const;

 private:
  Kind kind_;
  std::string_view text_;
  std::string owned_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double double_ = 0;
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  const std::array<FormatArg, sizeof...(Args)> packed{FormatArg(args)...};
  return FormatArgs(format, packed);
}

// The text in double quotes with C-style escapes: \" \\ \a \b \f \n \r \t \v,
// \xHH for other control bytes and invalid UTF-8, \uHHHH for other
// non-printable characters. Printable UTF-8 is kept as it is.
std::string Quote(std::string_view text);

}  // namespace kavrolab::base
