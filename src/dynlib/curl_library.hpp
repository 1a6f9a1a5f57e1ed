// libcurl, opened the first time a request is made rather than when the
// process starts: it drags in some thirty further libraries that only the
// toolchain downloads and the instance probe need.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace kavrolab::dynlib {

inline constexpr std::string_view kCurlSoname = "libcurl.so.4";

// The libcurl functions the agent calls. Each member has the exact type of
// the function's declaration, so a call through it (the variadic setopt and
// getinfo included) is the same call as a direct one.
struct CurlLibrary {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) urlSet = nullptr;
  decltype(&::curl_url_get) urlGet = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// libcurl, loaded and globally initialised by the first call. Every later
// call returns the same table, or the same error when that failed.
[[nodiscard]] base::Result<const CurlLibrary*> Curl();

// Opens `soname` and binds every member of the table, without initialising
// anything. Errors name the library and what failed ("load <soname>: ...").
[[nodiscard]] base::Result<CurlLibrary> LoadCurlLibrary(const std::string& soname);

}  // namespace kavrolab::dynlib
