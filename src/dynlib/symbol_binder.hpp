// Filling a table of typed function pointers from one shared library.
#pragma once

#include <bit>
#include <string>

#include "base/error.hpp"
#include "base/format.hpp"
#include "platform/shared_library.hpp"

namespace kavrolab::dynlib {

// Binds members one by one and keeps the first failure; once one has failed
// the rest are skipped, since the table is unusable anyway.
class SymbolBinder {
 public:
  explicit SymbolBinder(const platform::SharedLibrary& library) : library_(library) {}

  template <typename Function>
  void operator()(Function& slot, const std::string& name) {
    if (!error_.empty()) {
      return;
    }
    if (void* address = library_.Symbol(name, error_); address != nullptr) {
      slot = std::bit_cast<Function>(address);
    }
  }

  [[nodiscard]] bool ok() const { return error_.empty(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  const platform::SharedLibrary& library_;
  std::string error_;
};

// The error of a library that could not be used, naming it.
[[nodiscard]] inline base::Error LoadError(const std::string& soname, const std::string& reason) {
  return base::Error(base::Format("load %s: %s", soname, reason));
}

}  // namespace kavrolab::dynlib
