// The agent's whole HTTP surface: every route in matching order, with what
// the guard needs to know of it (method, pattern, session, body limit, quiet
// in the access log), and the handlers that subsystems bind to its rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/http_types.hpp"

namespace kavrolab::http {

using PathParams = std::vector<std::string>;

// A route handler writes its success into the response and returns no
// error, or writes nothing and returns the error for the guard to write
// as the envelope.
using RouteHandler =
    std::function<base::Status(server::Response&, const server::Request&, const PathParams&)>;

// Answers on the I/O thread when that needs no waiting (from a cache, say)
// and says whether it did; when it did not, it has written nothing.
using QuickHandler =
    std::function<bool(server::Response&, const server::Request&, const PathParams&)>;

// Where a handler runs. Inline handlers run on the server's I/O thread and
// must never wait; pooled ones run on the worker pool, so a handler that
// waits (for the Arduino CLI, say) holds up no other request.
enum class Execution { kInline, kPooled };

// One name per row of kRouteTable, in its order.
enum class RouteId : std::uint8_t {
  kStatus,
  kSessionLocal,
  kSessionSigned,
  kRepair,
  kToolchainInstall,
  kToolchainOperation,
  kToolchainCancel,
  kPorts,
  kPortDiagnostics,
  kPortOwnership,
  kBoardDetails,
  kLibraryPreflight,
  kLibraryRepair,
  kDirectBuild,
  kBuildGet,
  kBuildFlash,
  kBuildCancel,
  kInstalledBoards,
  kCores,
  kRuntimeStatus,
  kCoreInstall,
  kBoardOperation,
  kBoardOperationCancel,
  kQuit,
  kHome,
  kFavicon,
};

// Request body limits, in bytes. kNoBody: the route's handler reads none.
inline constexpr std::int64_t kNoBody = 0;
inline constexpr std::int64_t kDirectBuildBodyLimit = 16 * 1024 * 1024;
inline constexpr std::int64_t kLibraryPreflightBodyLimit = 1024 * 1024;
inline constexpr std::int64_t kRuntimeStatusBodyLimit = 256 * 1024;
inline constexpr std::int64_t kSmallBodyLimit = 64 * 1024;
// The largest of them: the server must keep at least this many bytes + 1.
inline constexpr std::int64_t kLargestBodyLimit = kDirectBuildBodyLimit;

struct Route {
  RouteId id;
  std::string_view method;   // "GET" or "POST", compared exactly
  std::string_view pattern;  // literal segments and "{}" placeholders
  bool session;              // the request must carry a valid session
  std::int64_t bodyLimit;    // what the handler's readJSON accepts
  // Logged only when answered with 400 or more: the polls and cancels that
  // a page repeats while a build or an operation runs.
  bool quiet;
};

namespace detail {
inline constexpr bool kSession = true;
inline constexpr bool kOpen = false;
inline constexpr bool kQuiet = true;
inline constexpr bool kLogged = false;
}  // namespace detail

// clang-format off
inline constexpr std::array<Route, 26> kRouteTable = [] {
  using enum RouteId;
  using namespace detail;
  return std::array<Route, 26>{{
      {kStatus,               "GET",  "/v1/status",                             kOpen,    kNoBody,                    kLogged},
      {kSessionLocal,         "POST", "/v1/session/local",                      kOpen,    kSmallBodyLimit,            kLogged},
      {kSessionSigned,        "POST", "/v1/session",                            kOpen,    kNoBody,                    kLogged},
      {kRepair,               "POST", "/v1/repair",                             kSession, kNoBody,                    kLogged},
      {kToolchainInstall,     "POST", "/v1/toolchain/install",                  kSession, kSmallBodyLimit,            kLogged},
      {kToolchainOperation,   "GET",  "/v1/toolchain/operations/{}",            kSession, kNoBody,                    kQuiet},
      {kToolchainCancel,      "POST", "/v1/toolchain/operations/{}/cancel",     kSession, kNoBody,                    kQuiet},
      {kPorts,                "GET",  "/v1/ports",                              kSession, kNoBody,                    kLogged},
      {kPortDiagnostics,      "GET",  "/v1/ports/diagnostics",                  kSession, kNoBody,                    kLogged},
      {kPortOwnership,        "GET",  "/v1/ports/ownership",                    kSession, kNoBody,                    kLogged},
      {kBoardDetails,         "GET",  "/v1/boards/details",                     kSession, kNoBody,                    kLogged},
      {kLibraryPreflight,     "POST", "/v1/libraries/preflight",                kSession, kLibraryPreflightBodyLimit, kLogged},
      {kLibraryRepair,        "POST", "/v1/libraries/repair",                   kSession, kSmallBodyLimit,            kLogged},
      {kDirectBuild,          "POST", "/v1/builds/direct",                      kSession, kDirectBuildBodyLimit,      kLogged},
      {kBuildGet,             "GET",  "/v1/builds/{}",                          kSession, kNoBody,                    kQuiet},
      {kBuildFlash,           "POST", "/v1/builds/{}/flash",                    kSession, kSmallBodyLimit,            kLogged},
      {kBuildCancel,          "POST", "/v1/builds/{}/cancel",                   kSession, kNoBody,                    kLogged},
      {kInstalledBoards,      "GET",  "/v1/board-manager/boards/installed",     kSession, kNoBody,                    kLogged},
      {kCores,                "GET",  "/v1/board-manager/cores",                kSession, kNoBody,                    kLogged},
      {kRuntimeStatus,        "POST", "/v1/board-manager/runtime-status",       kSession, kRuntimeStatusBodyLimit,    kLogged},
      {kCoreInstall,          "POST", "/v1/board-manager/cores/install",        kSession, kSmallBodyLimit,            kLogged},
      {kBoardOperation,       "GET",  "/v1/board-manager/operations/{}",        kSession, kNoBody,                    kQuiet},
      {kBoardOperationCancel, "POST", "/v1/board-manager/operations/{}/cancel", kSession, kNoBody,                    kQuiet},
      {kQuit,                 "POST", "/v1/agent/quit",                         kOpen,    kNoBody,                    kLogged},
      {kHome,                 "GET",  "/",                                      kOpen,    kNoBody,                    kLogged},
      {kFavicon,              "GET",  "/favicon.ico",                           kOpen,    kNoBody,                    kLogged},
  }};
}();
// clang-format on

// The row named `id`.
[[nodiscard]] constexpr const Route& RouteOf(RouteId id) {
  return kRouteTable[static_cast<std::size_t>(id)];
}

// The body limit a handler passes to readJSON.
[[nodiscard]] constexpr std::int64_t BodyLimitOf(RouteId id) {
  return RouteOf(id).bodyLimit;
}

// The path parameters when `path` matches `pattern`, one per "{}".
// A pattern without "{}" matches its exact text; otherwise both are
// stripped of leading and trailing "/" and compared segment by segment,
// "{}" matching any non-empty segment. So "/v1/status/" matches
// "/v1/status" and "//" matches "/".
[[nodiscard]] std::optional<PathParams> match(std::string_view pattern, std::string_view path);

// A route table with the handlers that subsystems have bound to its rows.
// Binding happens while the agent is wired, before it serves; a row left
// unbound is skipped by matching, so its path answers like an unknown one.
class Routes {
 public:
  // Over kRouteTable, or over another table (tests) that names each id at
  // most once and outlives the Routes.
  explicit Routes(std::span<const Route> table = kRouteTable);

  struct Binding {
    RouteHandler handler;
    Execution execution = Execution::kPooled;
    // Tried before `handler` on the I/O thread, sparing a pooled route the
    // trip to the pool when the answer is at hand.
    QuickHandler quick;
  };

  // Binds `handler` to the row `id`, to run as `execution` says, after
  // `quick` when that is given. Binding a row twice, or one the table does
  // not have, is a wiring mistake and throws std::logic_error.
  void Bind(RouteId id, RouteHandler handler, Execution execution = Execution::kPooled,
            QuickHandler quick = nullptr);

  struct Found {
    const Route* route = nullptr;
    const Binding* binding = nullptr;
    PathParams params;
  };
  // The first bound row, in table order, for `method` and `path`.
  [[nodiscard]] std::optional<Found> Find(std::string_view method, std::string_view path) const;

  [[nodiscard]] bool Bound(RouteId id) const;

 private:
  // The index of the row `id`; throws std::logic_error when there is none.
  [[nodiscard]] std::size_t indexOf(RouteId id) const;

  std::span<const Route> table_;
  std::vector<Binding> bindings_;  // one per row of table_
};

}  // namespace kavrolab::http
