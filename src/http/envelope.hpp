// How the local API answers: JSON successes, the one error envelope the web
// application understands, and request bodies read with a size limit.
//
// Handlers return base::Status. An error with an HTTP status (base::Error::Of,
// base::Error::Answer) is answered as it is, also when wrapped; any other
// coded error (the toolchain's) keeps its code with status 500; everything
// else becomes AGENT_INTERNAL_ERROR with the error text, home-masked, as
// detail.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/text.hpp"
#include "server/http_types.hpp"

namespace kavrolab::http {

using base::KnownError;

inline constexpr KnownError kHostForbidden{421, "AGENT_HOST_FORBIDDEN", "Host tidak diizinkan."};
inline constexpr KnownError kOriginForbidden{
    403, "AGENT_ORIGIN_FORBIDDEN", "Situs ini tidak diizinkan memakai Kavro Lab Local Agent."};
inline constexpr KnownError kSessionInvalid{
    401, "AGENT_SESSION_INVALID",
    "Sesi Local Agent tidak valid atau kedaluwarsa. Muat ulang halaman."};
// The router's message takes the method and the path.
inline constexpr KnownError kEndpointNotFound{404, "AGENT_ENDPOINT_NOT_FOUND",
                                              "Endpoint %s %s tidak dikenal."};
// The home page's refusal of web pages.
inline constexpr KnownError kNotFound{404, "AGENT_ENDPOINT_NOT_FOUND", "Tidak ditemukan."};
inline constexpr KnownError kInternalError{500, "AGENT_INTERNAL_ERROR",
                                           "Terjadi kesalahan pada Local Agent."};
inline constexpr KnownError kRequestUnreadable{400, "AGENT_REQUEST_INVALID",
                                               "Permintaan tidak dapat dibaca."};
inline constexpr KnownError kRequestMalformed{400, "AGENT_REQUEST_INVALID",
                                              "Format JSON permintaan tidak valid."};
// Raised by readJSON on every route, not only builds.
inline constexpr KnownError kPayloadTooLarge{413, "DIRECT_BUILD_PAYLOAD_TOO_LARGE",
                                             "Paket source terlalu besar."};
inline constexpr KnownError kOriginRequired{
    403, "AGENT_ORIGIN_REQUIRED", "Sesi Local Agent hanya dapat dibuat dari situs Kavro Lab."};
inline constexpr KnownError kSessionModeUnsupported{
    410, "AGENT_SESSION_MODE_UNSUPPORTED",
    "Mode sesi bertanda tangan server tidak dipakai lagi; gunakan sesi lokal."};
inline constexpr KnownError kControlForbidden{403, "AGENT_CONTROL_FORBIDDEN", "Tidak diizinkan."};

// The step readJSON reports.
inline constexpr std::string_view kStepPreparingRequest = "preparing_request";

// Sets the JSON headers and the status, and the body to the compact JSON of
// `value` and one line break ("<", ">" and "&" are not escaped).
void writeJSON(server::Response& response, int status, const boost::json::value& value);
// The same with the body already serialised, line break included.
void writeJSONText(server::Response& response, int status, std::string json);

// Writes the envelope {"detail","error_code","message","step"} for any error:
// one with an HTTP status unchanged; another coded error with status 500, its code and
// message, no step and its home-masked detail; anything else as
// AGENT_INTERNAL_ERROR with the home-masked error text as detail. Empty step
// and detail are written as null.
void writeError(server::Response& response, const base::Error& error, const base::HomeMask& mask);

// The answer writeError would send for `error`: an error with its HTTP
// status, code, message, step and detail.
[[nodiscard]] base::Error classifyError(const base::Error& error, const base::HomeMask& mask);

// The first JSON value of the body; std::nullopt when the body is empty or
// white space. Errors (with HTTP status): 413 DIRECT_BUILD_PAYLOAD_TOO_LARGE when
// the body is longer than `limit` (or was cut short by the server), 400
// AGENT_REQUEST_INVALID "Format JSON permintaan tidak valid." with the
// parser's text as detail when the value does not parse. Text after the
// first value is ignored.
[[nodiscard]] base::Result<std::optional<boost::json::value>> readJSONValue(
    const server::Request& request, std::int64_t limit);

// Turns a decoding failure of a request structure into the 400 envelope
// with the failure's text as detail.
[[nodiscard]] base::Error malformedRequest(std::string detail);

// Decoding into a plain JSON value keeps the whole value.
inline base::Status decodeJSON(const boost::json::value& value, boost::json::value& target) {
  target = value;
  return base::Ok();
}

// Reads the body into `target` (see readJSONValue). An empty body leaves
// `target` unchanged. A structure type provides
//   base::Status decodeJSON(const boost::json::value&, T&)
// next to it (usually with MemberReader); its error becomes the 400 envelope.
template <typename T>
base::Status readJSON(const server::Request& request, std::int64_t limit, T& target) {
  auto value = readJSONValue(request, limit);
  if (!value.ok()) {
    return value.error();
  }
  if (!value->has_value()) {
    return base::Ok();
  }
  if (auto decoded = decodeJSON(**value, target); !decoded.ok()) {
    return malformedRequest(decoded.error().Text());
  }
  return base::Ok();
}

// Reads the members of a request object onto a structure's fields: unknown
// members are ignored, absent and null members leave a field unchanged
// (a null list clears it), and a member of another type is an error naming
// the member. A null document is an empty request; any other non-object is
// an error.
class MemberReader {
 public:
  explicit MemberReader(const boost::json::value& value);

  MemberReader& String(std::string_view key, std::string& out);
  // Integers only: a number with a fraction or an exponent is refused.
  MemberReader& Int(std::string_view key, std::int64_t& out);
  MemberReader& Bool(std::string_view key, bool& out);
  MemberReader& Strings(std::string_view key, std::vector<std::string>& out);
  // Any JSON value, kept as it is.
  MemberReader& Value(std::string_view key, boost::json::value& out);

  // The first failure, if any.
  [[nodiscard]] base::Status status() const;

 private:
  // The member to read, or nullptr when it is absent, null or the reader has
  // already failed.
  const boost::json::value* member(std::string_view key);
  void fail(std::string_view key, const boost::json::value& got, std::string_view want);

  const boost::json::object* object_ = nullptr;
  std::string failure_;
};

}  // namespace kavrolab::http
