// SharedLibrary with dlopen. The handle is never closed: the function
// pointers taken from a library live in tables that last as long as the
// process does.
#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace kavrolab::platform {
namespace {

// dlerror's text, which also clears it; `fallback` when there is none.
std::string lastError(const std::string& fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

std::optional<SharedLibrary> SharedLibrary::Load(const std::string& soname, std::string& error) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = lastError(soname + ": cannot be loaded");
    return std::nullopt;
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::Symbol(const std::string& name, std::string& error) const {
  // A symbol may legitimately be null, so only dlerror tells a failure; any
  // earlier error is dropped first.
  (void)::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  if (address == nullptr) {
    error = lastError(name + ": symbol is null");
    return nullptr;
  }
  return address;
}

}  // namespace kavrolab::platform
