// allowedHost on arbitrary Host values: only values naming a loopback host
// (in some letter case) may pass. The port part is not checked, as a
// listener on one port never sees another.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  if (!kavrolab::http::allowedHost(host)) {
    return 0;
  }
  std::string lower(host);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const bool loopback = lower.find("127.0.0.1") != std::string::npos ||
                        lower.find("localhost") != std::string::npos ||
                        lower.find("::1") != std::string::npos;
  if (!loopback) {
    std::abort();
  }
  return 0;
}
