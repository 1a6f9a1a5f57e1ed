// Proxy settings text: a Windows "ProxyServer" value, a NO_PROXY list and a
// proxy variable's value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolchain/proxy.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace kavrolab::toolchain;
  // The picked address is always a piece of the value.
  if (text.find(parseWinProxy(text)) == std::string::npos) {
    __builtin_trap();
  }
  (void)noProxyMatches(text, kProxyProbeHost, "443");
  ProxySources sources;
  sources.env = [&text](std::string_view name) {
    return name == "HTTPS_PROXY" ? text : std::string();
  };
  sources.system = [&text] { return text; };
  if (auto url = ProxyURL(sources); url && url->find("://") == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
