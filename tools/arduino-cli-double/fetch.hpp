// Downloads of the stand-in (index files) over HTTP with libcurl, as the
// real tool downloads them. Tests serve indexes from a local server: the
// environment variable KAVROLAB_CLI_DOUBLE_URL_MAP holds a JSON object
// from URL prefixes (the real public addresses in the configuration) to
// the local addresses that stand for them (a scenario can give the same
// object as "url_map" for tests that start the stand-in themselves); the
// longest matching prefix is replaced, and a mapped address is fetched
// without any proxy.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>

namespace kavrolab::clidouble {

inline constexpr std::string_view kURLMapVariable = "KAVROLAB_CLI_DOUBLE_URL_MAP";

struct Fetched {
  bool ok = false;
  std::string body;
  std::string error;  // the real tool's wording, naming the URL
};

// The prefix map: the environment variable's, else `scenarioMap`.
[[nodiscard]] boost::json::object URLMap(const boost::json::value* scenarioMap);

[[nodiscard]] Fetched Fetch(const std::string& url, const boost::json::object& urlMap);

}  // namespace kavrolab::clidouble
