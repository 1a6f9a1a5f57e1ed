// The request guard: host, origin and CORS, route, session, handler,
// recovery and access log.
#include "http/guard.hpp"

#include <algorithm>
#include <exception>

#include "base/format.hpp"
#include "base/log.hpp"
#include "http/envelope.hpp"

namespace kavrolab::http {
namespace {

// Only ASCII letters change, and other bytes are kept, so the result never depends on the locale.
std::string lowerASCII(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

// The host part of "host:port" ("[v6]:port"), or nothing when the value
// does not have that form: one colon outside brackets, brackets only around
// the whole host.
std::optional<std::string_view> splitHost(std::string_view value) {
  // The last colon separates the port. Without any colon the value has no port form, and
  // allowedHost then checks the whole value.
  const auto lastColon = value.rfind(':');
  if (lastColon == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view host;
  std::size_t hostStart = 0;
  std::size_t portStart = 0;
  // The value is non-empty here because it holds a colon. The closing bracket must sit directly
  // before that colon: "[::1]:8080" gives "::1", while "[::1]x:80" is refused.
  if (value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos || close + 1 != lastColon) {
      return std::nullopt;
    }
    host = value.substr(1, close - 1);
    hostStart = 1;
    portStart = close + 1;
  } else {
    host = value.substr(0, lastColon);
    // Without brackets, a second colon, as in "::1:80", means the value is not host:port.
    if (host.find(':') != std::string_view::npos) {
      return std::nullopt;
    }
  }
  // Any bracket outside the host's own pair is refused. For example, "a[b:80" fails on its "[".
  if (value.find('[', hostStart) != std::string_view::npos ||
      value.find(']', portStart) != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

bool corsHeaderChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == ',' || c == '-' || c == '_';
}

// Left-pads to three digits: 5 gives "005" and 45 gives "045".
std::string threeDigits(long long value) {
  std::string text = std::to_string(value);
  return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

}  // namespace

bool allowedHost(std::string_view host) {
  // When splitHost refuses the value, the whole value is checked. "[::1]" fails the split, keeps
  // its brackets and is then trimmed to "::1". A bare "::1" fails too, so it is compared whole.
  // Empty input, or input made only of brackets, returns false.
  const std::string_view hostPart = splitHost(host).value_or(host);
  std::string name = lowerASCII(hostPart);
  const auto first = name.find_first_not_of("[]");
  if (first == std::string::npos) {
    return false;
  }
  name = name.substr(first, name.find_last_not_of("[]") - first + 1);
  return name == "127.0.0.1" || name == "localhost" || name == "::1";
}

std::string_view corsAllowedHeaders(std::string_view requested) {
  // Echoing the browser's own list lets any requested header through, provided it uses only these
  // plain characters; anything else falls back to the fixed list.
  if (requested.empty() || requested.size() > kCORSRequestHeadersMaxLength ||
      !std::all_of(requested.begin(), requested.end(), corsHeaderChar)) {
    return kCORSDefaultAllowedHeaders;
  }
  return requested;
}

// Example: 3'661'001 ms gives 1 hour, 1 minute, 1 second and fraction 1. The fraction is padded to
// "001", giving "1h1m1.001s". A fraction of 500 becomes "500", is trimmed to "5", and yields
// "2m3.5s". Once hours are shown, minutes are shown too, even at 0. Negative times give "0s".
std::string formatDuration(std::chrono::nanoseconds elapsed) {
  // Halfway values round away from zero.
  const long long ms = (elapsed.count() + 500'000) / 1'000'000;
  if (ms <= 0) {
    return "0s";
  }
  if (ms < 1000) {
    return std::to_string(ms) + "ms";
  }
  const long long hours = ms / 3'600'000;
  const long long minutes = ms / 60'000 % 60;
  std::string seconds = std::to_string(ms / 1000 % 60);
  if (const long long fraction = ms % 1000; fraction != 0) {
    std::string digits = threeDigits(fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    seconds += "." + digits;
  }
  std::string out;
  if (hours > 0) {
    out = std::to_string(hours) + "h" + std::to_string(minutes) + "m";
  } else if (minutes > 0) {
    out = std::to_string(minutes) + "m";
  }
  return out + seconds + "s";
}

// Everything one request needs from screening to its answer. It moves to a pool worker for pooled
// routes, and response first collects the guard's headers, then the handler's.
struct Guard::Exchange {
  std::shared_ptr<const server::Request> request;
  server::Respond respond;
  std::chrono::steady_clock::time_point start;
  server::Response response;
  // Logged only when it fails: a pre-flight or a request to a quiet route.
  bool quiet = false;
};

// settings, sessions and routes are dereferenced here, so they must be set. Only pool may be null.
Guard::Guard(GuardOptions options)
    : settings_(*options.settings),
      sessions_(*options.sessions),
      routes_(*options.routes),
      pool_(options.pool),
      homeMask_(std::move(options.homeMask)),
      clock_(std::move(options.now)) {}

TimePoint Guard::now() const {
  return base::Now(clock_);
}

void Guard::Serve(std::shared_ptr<const server::Request> request, server::Respond respond) const {
  Exchange exchange{
      std::move(request), std::move(respond), std::chrono::steady_clock::now(), {}, false};
  std::optional<Dispatch> dispatch;
  try {
    dispatch = screen(exchange);
  } catch (const std::exception& e) {
    // An exception during screening leaves dispatch empty, so the 500 is answered at once. The
    // empty headers passed to recover drop any CORS headers already set.
    recover(exchange, {}, e.what());
  } catch (...) {
    recover(exchange, {}, "unknown exception");
  }
  if (!dispatch || answerQuickly(exchange, *dispatch)) {
    finish(exchange);
    return;
  }
  if (dispatch->binding->execution == Execution::kPooled && pool_ != nullptr) {
    // The exchange moves to the heap so that it outlives this call. The task captures `this`, so
    // the guard must outlive every submitted task.
    auto shared = std::make_shared<Exchange>(std::move(exchange));
    auto task = [this, shared, dispatch = std::move(*dispatch)] {
      runHandler(*shared, dispatch);
      finish(*shared);
    };
    if (pool_->Submit(task)) {
      return;
    }
    // The pool has closed (the agent is stopping): answer here instead.
    task();
    return;
  }
  // Inline routes run here on the calling thread, and so do pooled routes when no pool is set.
  runHandler(exchange, *dispatch);
  finish(exchange);
}

std::optional<Guard::Dispatch> Guard::screen(Exchange& exchange) const {
  const server::Request& request = *exchange.request;
  server::Response& response = exchange.response;
  // The host is refused before any CORS header is set. Origin is checked before OPTIONS so that
  // pre-flights carry Allow-Origin, and pre-flights are answered before route lookup, so OPTIONS
  // on any path gets 204.
  if (!allowedHost(request.host)) {
    writeError(response, base::Error::Of(kHostForbidden), homeMask_);
    return std::nullopt;
  }
  const std::string_view origin = request.headers.Get("Origin");
  // Requests without Origin pass this check and get no CORS headers.
  if (!origin.empty()) {
    if (!settings_.OriginAllowed(origin)) {
      writeError(response, base::Error::Of(kOriginForbidden), homeMask_);
      return std::nullopt;
    }
    response.headers.Set("Access-Control-Allow-Origin", std::string(origin));
    response.headers.Add("Vary", "Origin");
  }
  if (request.method == "OPTIONS") {
    exchange.quiet = true;
    preflight(request, !origin.empty(), response);
    return std::nullopt;
  }
  auto found = routes_.Find(request.method, request.path);
  if (!found) {
    // The route error is built with Answer, because its message must be filled in with the method
    // and path.
    writeError(
        response,
        base::Error::Answer(kEndpointNotFound.httpStatus, std::string(kEndpointNotFound.code),
                            base::Format(kEndpointNotFound.message, request.method, request.path)),
        homeMask_);
    return std::nullopt;
  }
  // quiet is set before the session check, but a 401 is still logged because finish logs every
  // status of 400 or more.
  exchange.quiet = found->route->quiet;
  if (found->route->session && !sessionValid(request)) {
    writeError(response, base::Error::Of(kSessionInvalid), homeMask_);
    return std::nullopt;
  }
  return found;
}

void Guard::preflight(const server::Request& request, bool hasOrigin,
                      server::Response& response) const {
  response.status = 204;
  // Without Origin, a pre-flight is a bare 204 with no CORS headers.
  if (!hasOrigin) {
    return;
  }
  response.headers.Set("Access-Control-Allow-Methods", std::string(kCORSAllowedMethods));
  response.headers.Set(
      "Access-Control-Allow-Headers",
      std::string(corsAllowedHeaders(request.headers.Get("Access-Control-Request-Headers"))));
  response.headers.Set("Access-Control-Max-Age", std::string(kCORSMaxAgeSeconds));
  // Private Network Access is allowed only when the pre-flight asks for it, in any letter case.
  if (base::EqualsIgnoreCase(request.headers.Get("Access-Control-Request-Private-Network"),
                             "true")) {
    response.headers.Set("Access-Control-Allow-Private-Network", "true");
  }
  response.headers.Add("Vary", "Access-Control-Request-Method");
  response.headers.Add("Vary", "Access-Control-Request-Headers");
}

bool Guard::sessionValid(const server::Request& request) const {
  std::string_view token = request.headers.Get("Authorization");
  // The prefix is optional and case-sensitive; a value without it is used as the token itself. The
  // request's Origin, possibly empty, is passed to verify along with it.
  if (token.starts_with(kBearerPrefix)) {
    token.remove_prefix(kBearerPrefix.size());
  }
  token = base::TrimSpace(token);
  if (token.empty()) {
    return false;
  }
  return sessions_.verify(token, request.headers.Get("Origin"), now()).ok();
}

bool Guard::answerQuickly(Exchange& exchange, const Dispatch& dispatch) const {
  // A quick handler returning false falls through to the full handler. An exception counts as
  // answered, restoring the earlier headers and writing the 500.
  if (!dispatch.binding->quick) {
    return false;
  }
  const server::Headers before = exchange.response.headers;
  try {
    return dispatch.binding->quick(exchange.response, *exchange.request, dispatch.params);
  } catch (const std::exception& e) {
    recover(exchange, before, e.what());
  } catch (...) {
    recover(exchange, before, "unknown exception");
  }
  return true;  // with the internal error
}

void Guard::runHandler(Exchange& exchange, const Dispatch& dispatch) const {
  // What the guard has set (CORS) survives a failing handler; whatever the
  // handler set does not.
  const server::Headers before = exchange.response.headers;
  try {
    const base::Status status =
        dispatch.binding->handler(exchange.response, *exchange.request, dispatch.params);
    if (!status.ok()) {
      // Status is not restored, but writeError sets it again along with the body.
      exchange.response.headers = before;
      exchange.response.body.clear();
      writeError(exchange.response, status.error(), homeMask_);
    }
  } catch (const std::exception& e) {
    recover(exchange, before, e.what());
  } catch (...) {
    recover(exchange, before, "unknown exception");
  }
}

// Logs the request and the exception text, then discards whatever the handler had written and
// answers with the internal error.
void Guard::recover(Exchange& exchange, const server::Headers& before,
                    std::string_view what) const {
  // C++ exceptions carry no stack trace, so the line ends after the text.
  base::log::Errorf("panic %s %s: %v", exchange.request->method, exchange.request->path, what);
  exchange.response.headers = before;
  exchange.response.body.clear();
  writeError(exchange.response, base::Error::Of(kInternalError), homeMask_);
}

void Guard::finish(Exchange& exchange) const {
  const server::Request& request = *exchange.request;
  const int status = exchange.response.status;
  try {
    // Quiet routes and pre-flights are logged only when they fail. A failing log line is
    // swallowed, so respond is still called.
    if (!exchange.quiet || status >= 400) {
      const auto elapsed = std::chrono::steady_clock::now() - exchange.start;
      base::log::Infof("%s %s %d %s", request.method, request.path, status,
                       formatDuration(elapsed));
    }
  } catch (...) {  // NOLINT(bugprone-empty-catch): a failed log line must not lose the answer
  }
  // This is the one call to respond for the exchange; each path through Serve reaches finish
  // exactly once.
  exchange.respond(std::move(exchange.response));
}

}  // namespace kavrolab::http
