#include "base/error.hpp"

namespace kavrolab::base {

Error Error::Coded(std::string code, std::string message, std::string detail, std::string step) {
  Error e(std::move(message));
  e.code_ = std::move(code);
  e.detail_ = std::move(detail);
  e.step_ = std::move(step);
  return e;
}

Error Error::Wrap(std::string message, Error cause) {
  Error e(std::move(message));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::Text() const {
  if (detail_.empty()) {
    return message_;
  }
  return message_ + ": " + detail_;
}

bool Error::Has(std::string_view code) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->code_ == code) {
      return true;
    }
  }
  return false;
}

}  // namespace kavrolab::base
