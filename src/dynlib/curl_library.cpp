// The libcurl table, bound once per process. The first caller pays for the
// load; the table is immutable afterwards, so it is shared without a lock.
#include "dynlib/curl_library.hpp"

#include "dynlib/symbol_binder.hpp"

namespace kavrolab::dynlib {
namespace {

// The table with libcurl's global state set up, which must happen once
// before any handle is made and is not safe to race.
base::Result<CurlLibrary> loadAndInitialise() {
  auto loaded = LoadCurlLibrary(std::string(kCurlSoname));
  if (!loaded.ok()) {
    return loaded;
  }
  if (const CURLcode code = loaded->globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return LoadError(std::string(kCurlSoname), loaded->easyStrerror(code));
  }
  return loaded;
}

}  // namespace

base::Result<CurlLibrary> LoadCurlLibrary(const std::string& soname) {
  std::string error;
  const auto library = platform::SharedLibrary::Load(soname, error);
  if (!library) {
    return LoadError(soname, error);
  }
  CurlLibrary table;
  SymbolBinder bind(*library);
  bind(table.globalInit, "curl_global_init");
  bind(table.easyInit, "curl_easy_init");
  bind(table.easyCleanup, "curl_easy_cleanup");
  bind(table.easySetopt, "curl_easy_setopt");
  bind(table.easyGetinfo, "curl_easy_getinfo");
  bind(table.easyPerform, "curl_easy_perform");
  bind(table.easyStrerror, "curl_easy_strerror");
  bind(table.url, "curl_url");
  bind(table.urlSet, "curl_url_set");
  bind(table.urlGet, "curl_url_get");
  bind(table.urlCleanup, "curl_url_cleanup");
  bind(table.free, "curl_free");
  if (!bind.ok()) {
    return LoadError(soname, bind.error());
  }
  return table;
}

base::Result<const CurlLibrary*> Curl() {
  static const base::Result<CurlLibrary> loaded = loadAndInitialise();
  if (!loaded.ok()) {
    return loaded.error();
  }
  return &loaded.value();
}

}  // namespace kavrolab::dynlib
