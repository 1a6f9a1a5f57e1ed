// The shape of the route table and the path matcher. The table itself,
// every route of the API in matching order, is API::routes() (routes.cpp).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "server/http_types.hpp"

namespace kavrolab::api {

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
// must never wait; pooled ones run on the API's worker pool, so a handler
// that waits (for the Arduino CLI, say) holds up no other request.
enum class Execution { kInline, kPooled };

// One row of the route table.
struct route {
  std::string_view method;   // "GET" or "POST", compared exactly
  std::string_view pattern;  // literal segments and "{}" placeholders
  bool auth = false;         // the request must carry a valid session
  Execution execution = Execution::kPooled;
  // Empty while the route's handler has not been written: matching skips
  // the row, so its path answers like an unknown one.
  RouteHandler handler;
  // Tried before `handler` on the I/O thread, sparing a pooled route the
  // trip to the pool when the answer is at hand.
  QuickHandler quick;
};

// The path parameters when `path` matches `pattern`, one per "{}".
// A pattern without "{}" matches its exact text; otherwise both are
// stripped of leading and trailing "/" and compared segment by segment,
// "{}" matching any non-empty segment. So "/v1/status/" matches
// "/v1/status" and "//" matches "/".
[[nodiscard]] std::optional<PathParams> match(std::string_view pattern, std::string_view path);

// "GET /favicon.ico": 204 with no body.
base::Status handleFavicon(server::Response& response, const server::Request& request,
                           const PathParams& params);

}  // namespace kavrolab::api
