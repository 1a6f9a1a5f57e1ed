/*
 * Fetches a URL over HTTP with libcurl, after rewriting it through a prefix map taken from an
 * environment variable or the scenario. mapped chooses the longest matching prefix. Fetch requests
 * the rewritten address, while its error text names the original URL. A mapped address skips any
 * proxy, and success means the transfer completed with final status 200.
 */
#include "fetch.hpp"

#include <curl/curl.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <memory>

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

// The address to fetch for `url`, and whether it came from the test map.
std::pair<std::string, bool> mapped(const std::string& url, const bj::object& map) {
  // The longest prefix wins: with prefixes "a/" and "a/b/", the URL "a/b/c" maps through "a/b/".
  // Non-string targets are ignored. An empty prefix never wins, since its size must exceed best's
  // starting size of 0.
  std::string best;
  std::string target;
  for (const auto& [prefix, to] : map) {
    if (to.is_string() && url.starts_with(prefix) && prefix.size() > best.size()) {
      best = std::string(prefix);
      target = std::string(to.as_string());
    }
  }
  if (best.empty()) {
    return {url, false};
  }
  return {target + url.substr(best.size()), true};
}

// libcurl write callback. It appends each chunk to the std::string given as WRITEDATA, and returns
// the full byte count to tell curl the chunk was taken.
std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

bj::object URLMap(const bj::value* scenarioMap) {
  // A non-empty environment variable always takes precedence. If its text isn't a JSON object, the
  // map is empty and scenarioMap is not consulted.
  if (const char* raw = std::getenv(std::string(kURLMapVariable).c_str());
      raw != nullptr && *raw != '\0') {
    boost::system::error_code ec;
    const bj::value map = bj::parse(raw, ec);
    return !ec && map.is_object() ? map.as_object() : bj::object();
  }
  return scenarioMap != nullptr && scenarioMap->is_object() ? scenarioMap->as_object()
                                                            : bj::object();
}

Fetched Fetch(const std::string& url, const bj::object& urlMap) {
  const auto [address, local] = mapped(url, urlMap);
  Fetched result;
  // unique_ptr calls curl_easy_cleanup on every return path.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (!curl) {
    result.error = "Error downloading index '" + url + "': cannot start the HTTP client";
    return result;
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts. The limits are 30 seconds to
  // connect and 120 seconds for the whole transfer.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &result.body);
  if (local) {
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  }
  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  // Because redirects are followed, this is the final response's status. It is only consulted when
  // the transfer itself succeeded.
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    result.error =
        "Error downloading index '" + url + "': Get \"" + url + "\": " + curl_easy_strerror(code);
  } else if (status != 200) {
    result.error =
        "Error downloading index '" + url + "': Server responded with: " + std::to_string(status);
  } else {
    result.ok = true;
  }
  return result;
}

}  // namespace kavrolab::clidouble
