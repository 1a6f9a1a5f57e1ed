// The probe with libcurl, loaded on the first probe. HTTPS skips certificate
// verification: the peer is an agent on our own loopback port, and its CA may
// not be trusted (yet) on this machine; the probe only reads a name and a
// version from it.
#include "instance/probe.hpp"

#include <boost/json.hpp>
#include <memory>

#include "dynlib/curl_library.hpp"

namespace kavrolab::instance {
namespace {

namespace bj = boost::json;

struct Body {
  std::string bytes;
  bool cut = false;  // the answer was longer than kProbeBodyLimit
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t length = size * count;
  const std::size_t room = kProbeBodyLimit - body->bytes.size();
  if (length > room) {
    body->bytes.append(data, room);
    body->cut = true;
    return 0;  // ends the transfer
  }
  body->bytes.append(data, length);
  return length;
}

// The body of GET url, or nothing when the request failed (libcurl not
// loading included).
std::optional<std::string> get(const std::string& url, std::chrono::milliseconds limit) {
  auto loaded = dynlib::Curl();
  if (!loaded.ok()) {
    return std::nullopt;
  }
  const dynlib::CurlLibrary& lib = **loaded;
  const std::unique_ptr<CURL, decltype(lib.easyCleanup)> curl(lib.easyInit(), lib.easyCleanup);
  if (!curl) {
    return std::nullopt;
  }
  Body body;
  CURL* handle = curl.get();
  lib.easySetopt(handle, CURLOPT_URL, url.c_str());
  lib.easySetopt(handle, CURLOPT_NOPROXY, "*");
  lib.easySetopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  lib.easySetopt(handle, CURLOPT_NOSIGNAL, 1L);
  lib.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
  lib.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  lib.easySetopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  lib.easySetopt(handle, CURLOPT_WRITEDATA, &body);
  const CURLcode result = lib.easyPerform(handle);
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && body.cut)) {
    return std::nullopt;
  }
  // Only the first kProbeBodyLimit bytes are read; decoding then decides.
  return std::move(body.bytes);
}

// A string member into `field`; false when present with another type.
bool stringMember(const bj::object& object, std::string_view key, std::string& field) {
  const bj::value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) {
    return true;
  }
  if (!value->is_string()) {
    return false;
  }
  field = std::string(value->get_string());
  return true;
}

}  // namespace

std::optional<ProbeResult> decodeStatus(std::string_view body) {
  boost::system::error_code ec;
  const bj::value parsed = bj::parse(body, ec);
  if (ec || !parsed.is_object()) {
    return std::nullopt;
  }
  const bj::object& object = parsed.get_object();
  ProbeResult result;
  if (!stringMember(object, "name", result.Name) ||
      !stringMember(object, "version", result.Version)) {
    return std::nullopt;
  }
  if (result.Version.empty()) {
    const bj::value* agent = object.if_contains("agent");
    if (agent != nullptr && agent->is_object()) {
      std::string version;
      if (stringMember(agent->get_object(), "version", version)) {
        result.Version = version;
      }
    }
  }
  if (result.Name.empty() && result.Version.empty()) {
    return std::nullopt;
  }
  result.Found = true;
  return result;
}

ProbeResult Probe(int port, std::chrono::milliseconds limit) {
  for (const std::string_view scheme : {"http", "https"}) {
    const std::string url =
        std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/v1/status";
    const std::optional<std::string> body = get(url, limit);
    if (!body) {
      continue;
    }
    if (std::optional<ProbeResult> found = decodeStatus(*body)) {
      return *found;
    }
  }
  return {};
}

}  // namespace kavrolab::instance
