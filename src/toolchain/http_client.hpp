// The agent's own HTTP client (libcurl underneath) and the two requests it
// makes: fetching a small text and downloading a file to disk with progress.
// Every request carries "User-Agent: KavroLab-Agent", follows redirects,
// goes through the proxy of `ProxyURL` except to 127.0.0.1 and localhost,
// waits at most 60 seconds for the response headers and ends early when its
// cancellation token ends (with the token's error).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.hpp"
#include "base/error.hpp"

namespace kavrolab::toolchain {

inline constexpr std::string_view kUserAgent = "KavroLab-Agent";
inline constexpr std::size_t kSmallTextLimit = 1024 * 1024;
inline constexpr std::size_t kDownloadChunk = 256 * 1024;
inline constexpr std::chrono::milliseconds kProgressInterval{300};
inline constexpr std::chrono::seconds kResponseHeaderTimeout{60};

struct HttpClient {
  // The whole exchange, body included; zero for no limit.
  std::chrono::milliseconds timeout{0};
  // From the request until the response headers have arrived.
  std::chrono::milliseconds headerTimeout = kResponseHeaderTimeout;
  // The proxy for requests that are not to loopback; none: direct.
  std::function<std::optional<std::string>()> proxy;
};

// A client with the agent's proxy rule and the given overall time-out.
[[nodiscard]] HttpClient Client(std::chrono::milliseconds timeout);

// Bytes written so far and the announced length (-1 when none).
using DownloadProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// GETs `url` and returns its body, cut at 1 MiB without an error.
// Errors: the transport error; "HTTP <status>" for a status other than 200.
[[nodiscard]] base::Result<std::string> fetchSmall(const base::CancellationToken& token,
                                                   const HttpClient& client,
                                                   const std::string& url);

// GETs `url` into `destination`, created or truncated (there is no resume).
// `progress` runs at most every 300 ms and once at the end. Errors: the
// transport or file error; "HTTP <status> dari <host>" for a status other
// than 200. A file left behind on failure is the caller's to remove.
[[nodiscard]] base::Status download(const base::CancellationToken& token, const HttpClient& client,
                                    const std::string& url,
                                    const std::filesystem::path& destination,
                                    const DownloadProgress& progress);

// The host (and port) of a URL: the scheme and everything from the first "/"
// after it dropped.
[[nodiscard]] std::string hostOf(std::string_view url);

}  // namespace kavrolab::toolchain
