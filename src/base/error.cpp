/*
 * Builds and inspects the Error values. The factories layer on one another: Of copies a
 * KnownError's views into strings for Answer, Answer adds the status to Coded, and Coded fills the
 * fields the constructor leaves empty. Wrap links a cause through a shared pointer, so copies such
 * as WithStep share one chain. Has, FirstWithStatus and FirstCoded walk that chain from this error
 * outward.
 */
#include "base/error.hpp"

namespace kavrolab::base {

Error Error::Coded(std::string code, std::string message, std::string detail, std::string step) {
  Error e(std::move(message));
  e.code_ = std::move(code);
  e.detail_ = std::move(detail);
  e.step_ = std::move(step);
  return e;
}

Error Error::Answer(int httpStatus, std::string code, std::string message, std::string step,
                    std::string detail) {
  Error e = Coded(std::move(code), std::move(message), std::move(detail), std::move(step));
  e.httpStatus_ = httpStatus;
  return e;
}

Error Error::Of(const KnownError& known, std::string step, std::string detail) {
  return Answer(known.httpStatus, std::string(known.code), std::string(known.message),
                std::move(step), std::move(detail));
}

Error Error::Wrap(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::Text() const {
  // Coded("E", "open failed", "disk full") gives "open failed: disk full", while the same
  // arguments through Answer give only "open failed".
  if (detail_.empty() || httpStatus_ != 0) {
    return message_;
  }
  return message_ + ": " + detail_;
}

// An empty `code` matches the first error without a code, so Has("") holds for any plain error.
bool Error::Has(std::string_view code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ == code) {
      return true;
    }
  }
  return false;
}

const Error* Error::FirstWithStatus() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->httpStatus_ != 0) {
      return e;
    }
  }
  return nullptr;
}

const Error* Error::FirstCoded() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (!e->code_.empty()) {
      return e;
    }
  }
  return nullptr;
}

Error Error::WithStep(std::string step) const {
  Error e = *this;
  e.step_ = std::move(step);
  return e;
}

bool operator==(const Error& a, const Error& b) {
  return a.message_ == b.message_ && a.code_ == b.code_ && a.step_ == b.step_ &&
         a.detail_ == b.detail_ && a.httpStatus_ == b.httpStatus_;
}

}  // namespace kavrolab::base
