// The proxy rule: environment variables first, then the system proxy.
#include "toolchain/proxy.hpp"

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "dynlib/curl_library.hpp"

namespace kavrolab::toolchain {
namespace {

// The first of `names` whose value is not empty.
std::string firstSet(const platform::EnvLookup& env,
                     std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    std::string value = env(name);
    if (!value.empty()) {
      return value;
    }
  }
  return {};
}

// A proxy text as a URL: "http://" in front when it has no scheme; none when
// it does not parse as a URL with a host, or when libcurl, which would both
// parse it and use it, cannot be loaded.
std::optional<std::string> asProxyURL(std::string_view text) {
  std::string url(text);
  if (url.find("://") == std::string::npos) {
    url = "http://" + url;
  }
  auto lib = dynlib::Curl();
  if (!lib.ok()) {
    return std::nullopt;
  }
  const dynlib::CurlLibrary& curl = **lib;
  std::unique_ptr<CURLU, decltype(curl.urlCleanup)> handle(curl.url(), curl.urlCleanup);
  if (!handle || curl.urlSet(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return url;
}

std::optional<std::string> fromSystem(const ProxySources& sources) {
  std::string text = sources.system ? sources.system() : systemProxy();
  if (text.empty()) {
    return std::nullopt;
  }
  return asProxyURL(text);
}

std::string_view trimmed(std::string_view text) {
  return base::TrimSpace(text);
}

bool matchesEntry(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") {
    return true;
  }
  std::string_view entryHost = entry;
  if (auto colon = entry.rfind(':');
      colon != std::string_view::npos && entry.find(']') == std::string_view::npos) {
    if (entry.substr(colon + 1) != port) {
      return false;
    }
    entryHost = entry.substr(0, colon);
  }
  if (entryHost.substr(0, 2) == "*.") {
    entryHost.remove_prefix(1);
  }
  if (entryHost.empty()) {
    return false;
  }
  if (entryHost.front() != '.') {
    if (host == entryHost) {
      return true;
    }
    return host.size() > entryHost.size() && host.ends_with(entryHost) &&
           host[host.size() - entryHost.size() - 1] == '.';
  }
  return host.size() > entryHost.size() && host.ends_with(entryHost);
}

}  // namespace

bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  const std::string lowHost = base::ToLower(host);
  while (!noProxy.empty()) {
    auto comma = noProxy.find(',');
    std::string entry = base::ToLower(trimmed(noProxy.substr(0, comma)));
    if (!entry.empty() && matchesEntry(entry, lowHost, port)) {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    noProxy.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> ProxyURL(const ProxySources& sources) {
  // The environment rule of an HTTPS request to the release host: only the
  // HTTPS variables count, and NO_PROXY is matched against that host.
  std::string fromEnv = firstSet(sources.env, {"HTTPS_PROXY", "https_proxy"});
  if (!fromEnv.empty() &&
      !noProxyMatches(firstSet(sources.env, {"NO_PROXY", "no_proxy"}), kProxyProbeHost, "443")) {
    if (auto url = asProxyURL(fromEnv)) {
      return url;
    }
  }
  return fromSystem(sources);
}

std::optional<std::string> SystemProxyOnly(const ProxySources& sources) {
  for (std::string_view name :
       {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    if (!trimmed(sources.env(name)).empty()) {
      return std::nullopt;
    }
  }
  return fromSystem(sources);
}

std::string systemProxy() {
  // Linux keeps no per-user proxy store; desktop proxy settings reach
  // programs through the environment variables.
  return {};
}

std::string parseWinProxy(std::string_view value) {
  value = trimmed(value);
  if (value.empty()) {
    return {};
  }
  if (value.find('=') == std::string_view::npos) {
    return std::string(value);
  }
  std::string http;
  while (true) {
    auto semicolon = value.find(';');
    std::string_view part = trimmed(value.substr(0, semicolon));
    if (auto eq = part.find('='); eq != std::string_view::npos) {
      std::string name = base::ToLower(part.substr(0, eq));
      std::string_view address = part.substr(eq + 1);
      if (name == "https") {
        return std::string(address);
      }
      if (name == "http") {
        http = std::string(address);
      }
    }
    if (semicolon == std::string_view::npos) {
      return http;
    }
    value.remove_prefix(semicolon + 1);
  }
}

}  // namespace kavrolab::toolchain
