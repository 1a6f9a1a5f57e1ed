// Shared libraries opened while the process runs, for dependencies that only
// a few operations need: the process starts without mapping them.
#pragma once

#include <optional>
#include <string>

namespace kavrolab::platform {

// A shared library loaded while the process runs and never unloaded, so
// every address taken from it stays valid for the life of the process.
// Copies name the same loaded library.
class SharedLibrary {
 public:
  // Loads `soname` ("libcurl.so.4") through the usual library search, with
  // every symbol bound at once and none made visible to later loads.
  // Nothing, with the reason in `error`, on failure.
  [[nodiscard]] static std::optional<SharedLibrary> Load(const std::string& soname,
                                                         std::string& error);

  // The address of `name`, or nullptr with the reason in `error`.
  [[nodiscard]] void* Symbol(const std::string& name, std::string& error) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}

  void* handle_;
};

}  // namespace kavrolab::platform
