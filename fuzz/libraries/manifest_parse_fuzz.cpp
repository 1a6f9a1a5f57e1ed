// The manifest parser on arbitrary text: every kept path and digest comes
// from a two-field line, so neither may be empty or hold white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libraries/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [path, digest] : kavrolab::libraries::parseManifest(text)) {
    if (digest.empty() || path.find_first_of(" \t\r\n\v\f") != std::string_view::npos ||
        digest.find_first_of(" \t\r\n\v\fABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos) {
      std::abort();
    }
  }
  return 0;
}
