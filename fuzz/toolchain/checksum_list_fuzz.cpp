// The release checksum list as a server might send it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolchain/checksum.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view kName = "arduino-cli_1.5.1_Linux_64bit.tar.gz";
  const auto digest = kavrolab::toolchain::checksumFor(list, kName);
  if (digest) {
    // A digest is one non-empty field of the list, lower-cased.
    if (digest->empty() || list.find(kName) == std::string_view::npos) {
      __builtin_trap();
    }
    for (char c : *digest) {
      if (c >= 'A' && c <= 'Z') {
        __builtin_trap();
      }
    }
  }
  return 0;
}
