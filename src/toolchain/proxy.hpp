// The proxy rule for the agent's own downloads. One proxy is chosen for every
// outgoing request: the HTTPS proxy variables as they apply to the Arduino
// CLI release host, else the system proxy. The CLI configuration carries the
// system proxy only when no proxy variable is set, because the CLI reads the
// variables itself. Linux has no system proxy store, so `systemProxy` is
// empty there; the Windows "ProxyServer" parser is kept and tested.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.hpp"

namespace kavrolab::toolchain {

// The host whose proxy rule decides the proxy for every download.
inline constexpr std::string_view kProxyProbeHost = "github.com";

// Where the proxy rule reads from; tests pass fixed tables.
struct ProxySources {
  platform::EnvLookup env = platform::GetEnv;
  std::function<std::string()> system;  // the system proxy text; unset: systemProxy
};

// The proxy for outgoing requests, as a URL with a scheme; none for direct.
[[nodiscard]] std::optional<std::string> ProxyURL(const ProxySources& sources = {});

// The system proxy, but none as soon as any proxy variable is set.
[[nodiscard]] std::optional<std::string> SystemProxyOnly(const ProxySources& sources = {});

// The system proxy server text; empty when none (always on Linux).
[[nodiscard]] std::string systemProxy();

// The proxy address picked out of a Windows "ProxyServer" value: the value
// itself when it names one proxy for all protocols, else the "https=" entry,
// else the last "http=" entry, else empty.
[[nodiscard]] std::string parseWinProxy(std::string_view value);

// Whether a NO_PROXY list excludes `host` on `port` (the usual rule: "*",
// names matching themselves and their subdomains, ".name" subdomains only,
// an optional ":port").
[[nodiscard]] bool noProxyMatches(std::string_view noProxy, std::string_view host,
                                  std::string_view port);

}  // namespace kavrolab::toolchain
