// The one handler in front of every route. In this order: the Host check,
// the Origin check with the CORS answers (including the Private Network
// Access pre-flight), the route table, the session check of protected
// routes, the route's handler, recovery from an exception escaping it, and
// the access log.
//
// Refusals, pre-flights and inline routes are answered on the calling (I/O)
// thread; pooled routes run on the worker pool and answer from there.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "http/route_table.hpp"
#include "http/sessions.hpp"
#include "http/worker_pool.hpp"
#include "server/http_types.hpp"
#include "settings/settings.hpp"

namespace kavrolab::http {

inline constexpr std::string_view kCORSAllowedMethods = "GET, POST, OPTIONS";
inline constexpr std::string_view kCORSDefaultAllowedHeaders =
    "Accept, Authorization, Content-Type, X-KavroLab-Agent-Version, Cache-Control, Pragma";
inline constexpr std::string_view kCORSMaxAgeSeconds = "600";
inline constexpr std::size_t kCORSRequestHeadersMaxLength = 512;
inline constexpr std::string_view kBearerPrefix = "Bearer ";

// True when the Host value (without its port; an IPv6 host in brackets)
// names the loopback interface: "127.0.0.1", "localhost" or "::1", in any
// letter case.
[[nodiscard]] bool allowedHost(std::string_view host);

// The "Access-Control-Allow-Headers" answer to a pre-flight's
// "Access-Control-Request-Headers": the request's list itself when it is 1
// to 512 bytes of letters, digits, space, ",", "-" and "_"; otherwise the
// default list.
[[nodiscard]] std::string_view corsAllowedHeaders(std::string_view requested);

// An elapsed time rounded to whole milliseconds, written with unit letters: "0s", "12ms", "1.204s",
// "2m3.5s", "1h0m0.001s".
[[nodiscard]] std::string formatDuration(std::chrono::nanoseconds elapsed);

struct GuardOptions {
  const settings::Settings* settings = nullptr;  // allowed origins; must outlive the guard
  const Sessions* sessions = nullptr;            // the session signer; must outlive the guard
  const Routes* routes = nullptr;                // bound before serving; must outlive the guard
  WorkerPool* pool = nullptr;                    // without a pool every handler runs inline
  base::HomeMask homeMask;                       // for error details
  Clock now;  // session expiry clock; the system clock when empty
};

class Guard {
 public:
  explicit Guard(GuardOptions options);

  // Handles one request and calls `respond` exactly once, either before
  // returning or later from a pool worker.
  void Serve(std::shared_ptr<const server::Request> request, server::Respond respond) const;

 private:
  struct Exchange;
  using Dispatch = Routes::Found;

  // Steps up to the session check: the dispatch to run, or nothing when the
  // response is already complete (refusal or pre-flight).
  [[nodiscard]] std::optional<Dispatch> screen(Exchange& exchange) const;
  void preflight(const server::Request& request, bool hasOrigin, server::Response& response) const;
  [[nodiscard]] bool sessionValid(const server::Request& request) const;
  // Whether the row's quick handler answered (or failed, which answers too).
  bool answerQuickly(Exchange& exchange, const Dispatch& dispatch) const;
  void runHandler(Exchange& exchange, const Dispatch& dispatch) const;
  void recover(Exchange& exchange, const server::Headers& before, std::string_view what) const;
  void finish(Exchange& exchange) const;
  [[nodiscard]] TimePoint now() const;

  const settings::Settings& settings_;
  const Sessions& sessions_;
  const Routes& routes_;
  WorkerPool* const pool_;
  const base::HomeMask homeMask_;
  const Clock clock_;
};

}  // namespace kavrolab::http
