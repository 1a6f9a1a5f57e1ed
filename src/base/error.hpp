// Errors as values. An Error is a message plus, for the coded errors the web
// application sees, an upper-case code, the failing step, a detail and, when
// the error is meant to become an HTTP answer, its HTTP status. A Result<T>
// holds either a value or an Error; Status is Result<void>.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kavrolab::base {

// A failure known ahead by HTTP status, code and message, declared once as a
// constant and raised with Error::Of.
struct KnownError {
  int httpStatus;
  std::string_view code;
  std::string_view message;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A coded error without an HTTP status: the toolchain's and the
  // operations' failures. Its text is "message: detail" (or the message).
  static Error Coded(std::string code, std::string message, std::string detail = {},
                     std::string step = {});

  // An error meant for an HTTP answer with `httpStatus`. Its text is the
  // message alone: the detail is for the answer's envelope.
  static Error Answer(int httpStatus, std::string code, std::string message, std::string step = {},
                      std::string detail = {});
  static Error Of(const KnownError& known, std::string step = {}, std::string detail = {});

  // Puts `cause` under a new message; the cause stays recognisable through
  // Cause(), Has() and the First... lookups.
  static Error Wrap(std::string message, Error cause);

  // The full text, as a log line or an outer error shows it.
  [[nodiscard]] std::string Text() const;
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::string& code() const { return code_; }
  [[nodiscard]] const std::string& step() const { return step_; }
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // 0 unless the error is meant for an HTTP answer.
  [[nodiscard]] int httpStatus() const { return httpStatus_; }
  [[nodiscard]] const Error* Cause() const { return cause_.get(); }

  // True when this error or one it wraps carries `code`.
  [[nodiscard]] bool Has(std::string_view code) const;
  // This error or the first one it wraps that carries an HTTP status, or a
  // code; nullptr when there is none.
  [[nodiscard]] const Error* FirstWithStatus() const;
  [[nodiscard]] const Error* FirstCoded() const;

  // The same error with `step` as its step.
  [[nodiscard]] Error WithStep(std::string step) const;

  // Equal when their own fields are; what they wrap is not compared.
  friend bool operator==(const Error& a, const Error& b);

 private:
  std::string message_;
  std::string code_;
  std::string step_;
  std::string detail_;
  int httpStatus_ = 0;
  std::shared_ptr<const Error> cause_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value)
      : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  [[nodiscard]] const Error& error() const& { return std::get<1>(state_); }
  [[nodiscard]] Error&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}  // NOLINT
  Result(const Result& other)
      : error_(other.error_ ? std::make_unique<Error>(*other.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(Result other) noexcept {
    error_ = std::move(other.error_);
    return *this;
  }

  [[nodiscard]] bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  [[nodiscard]] const Error& error() const { return *error_; }

 private:
  std::unique_ptr<Error> error_;
};

using Status = Result<void>;

inline Status Ok() {
  return {};
}

}  // namespace kavrolab::base

// Returns the error of a Status-returning expression from the enclosing
// function, which must return a Status or a Result.
#define KAVROLAB_RETURN_IF_ERROR(expr)                            \
  do {                                                            \
    if (auto kavrolab_status_ = (expr); !kavrolab_status_.ok()) { \
      return kavrolab_status_.error();                            \
    }                                                             \
  } while (false)
