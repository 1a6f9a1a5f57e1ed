// The route table, in matching order, and the path matcher. The whole
// surface of the API is on this one screen.
#include "api/routes.hpp"

#include <algorithm>

#include "api/api.hpp"

namespace kavrolab::api {
namespace {

// Strips every leading and trailing slash; an empty or all-slash text gives an empty view, e.g.
// "//v1/x/" gives "v1/x".
std::string_view trimSlashes(std::string_view text) {
  const auto first = text.find_first_not_of('/');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Splits on each '/', keeping empty pieces: the result always has at least one segment, "" gives
// one empty segment and "a//b" gives a, empty, b.
std::vector<std::string_view> splitSegments(std::string_view text) {
  std::vector<std::string_view> segments;
  for (;;) {
    const auto slash = text.find('/');
    segments.push_back(text.substr(0, slash));
    if (slash == std::string_view::npos) {
      return segments;
    }
    text.remove_prefix(slash + 1);
  }
}

constexpr std::string_view kPlaceholder = "{}";

// A row's handler for a subsystem's handler given in Deps; empty (not
// served) when the subsystem gave none.
RouteHandler withAPI(API& api, const APIRouteHandler& handler) {
  if (!handler) {
    return nullptr;
  }
  // Captures the API by reference and copies the Deps handler, so the row's handler must not
  // outlive the API.
  return
      [&api, handler](server::Response& response, const server::Request& request,
                      const PathParams& params) { return handler(api, response, request, params); };
}

}  // namespace

// Pattern and path are compared segment by segment after trimming their outer slashes, so
// "/v1/status/" matches "/v1/status"; each "{}" takes its path segment as a parameter, in order.
// E.g. "/v1/builds/{}/flash" against "/v1/builds/42/flash" gives ["42"], while "/v1/builds/42"
// fails on segment count.
std::optional<PathParams> match(std::string_view pattern, std::string_view path) {
  const auto patternSegments = splitSegments(trimSlashes(pattern));
  const bool literal = std::find(patternSegments.begin(), patternSegments.end(), kPlaceholder) ==
                       patternSegments.end();
  // A pattern without "{}" that equals the path byte for byte matches at once with no parameters,
  // skipping the split of the path.
  if (literal && pattern == path) {
    return PathParams{};
  }
  const auto pathSegments = splitSegments(trimSlashes(path));
  // Counts must agree, so a placeholder never spans several segments and never matches a missing
  // one.
  if (patternSegments.size() != pathSegments.size()) {
    return std::nullopt;
  }
  PathParams params;
  for (std::size_t i = 0; i < patternSegments.size(); ++i) {
    if (patternSegments[i] == kPlaceholder) {
      // A placeholder needs a non-empty segment, so "/v1/builds//flash" does not match
      // "/v1/builds/{}/flash".
      if (pathSegments[i].empty()) {
        return std::nullopt;
      }
      params.emplace_back(pathSegments[i]);
    } else if (patternSegments[i] != pathSegments[i]) {
      return std::nullopt;
    }
  }
  return params;
}

base::Status handleFavicon(server::Response& response, const server::Request& /*request*/,
                           const PathParams& /*params*/) {
  // Only the status is set.
  response.status = 204;
  return base::Ok();
}

// Builds a fresh table on each call; rows reach deps_ and this through withAPI and bind, so it
// must run after deps_ is set and the table must not outlive the API. The constructor calls it
// once, to hand the rows to the Guard.
std::vector<route> API::routes() {
  constexpr bool kSession = true;
  constexpr bool kOpen = false;
  using enum Execution;
  // Rows without a handler are not served yet; their paths answer 404 like
  // any unknown path until the handler named in the comment is added.
  return {
      {"GET", "/v1/status", kOpen, kPooled, bind<&API::handleStatus>(),
       bindQuick<&API::answerCachedStatus>()},
      {"POST", "/v1/session/local", kOpen, kInline, bind<&API::handleSessionLocal>()},
      {"POST", "/v1/session", kOpen, kInline, bind<&API::handleSessionSigned>()},
      {"POST", "/v1/repair", kSession, kPooled, nullptr},  // handleRepair
      {"POST", "/v1/toolchain/install", kSession, kPooled, withAPI(*this, deps_.ToolchainInstall)},
      {"GET", "/v1/toolchain/operations/{}", kSession, kPooled,
       withAPI(*this, deps_.ToolchainOperation)},
      {"POST", "/v1/toolchain/operations/{}/cancel", kSession, kPooled,
       withAPI(*this, deps_.ToolchainCancel)},
      {"GET", "/v1/ports", kSession, kPooled, nullptr},                 // handlePorts
      {"GET", "/v1/ports/diagnostics", kSession, kPooled, nullptr},     // handlePortDiagnostics
      {"GET", "/v1/ports/ownership", kSession, kPooled, nullptr},       // handlePortOwnership
      {"GET", "/v1/boards/details", kSession, kPooled, nullptr},        // handleBoardDetails
      {"POST", "/v1/libraries/preflight", kSession, kPooled, nullptr},  // handleLibraryPreflight
      {"POST", "/v1/libraries/repair", kSession, kPooled, withAPI(*this, deps_.LibraryRepair)},
      {"POST", "/v1/builds/direct", kSession, kPooled, nullptr},     // handleDirectBuild
      {"GET", "/v1/builds/{}", kSession, kPooled, nullptr},          // handleBuildGet
      {"POST", "/v1/builds/{}/flash", kSession, kPooled, nullptr},   // handleBuildFlash
      {"POST", "/v1/builds/{}/cancel", kSession, kPooled, nullptr},  // handleBuildCancel
      {"GET", "/v1/board-manager/boards/installed", kSession, kPooled,
       nullptr},                                                       // handleInstalledBoards
      {"GET", "/v1/board-manager/cores", kSession, kPooled, nullptr},  // handleCores
      {"POST", "/v1/board-manager/runtime-status", kSession, kPooled,
       nullptr},  // handleRuntimeStatus
      {"POST", "/v1/board-manager/cores/install", kSession, kPooled, nullptr},  // handleCoreInstall
      {"GET", "/v1/board-manager/operations/{}", kSession, kPooled,
       nullptr},  // handleBoardOperation
      {"POST", "/v1/board-manager/operations/{}/cancel", kSession, kPooled,
       nullptr},  // handleBoardOperationCancel
      {"POST", "/v1/agent/quit", kOpen, kInline, bind<&API::handleQuit>()},
      {"GET", "/", kOpen, kPooled, bind<&API::handleHome>()},
      {"GET", "/favicon.ico", kOpen, kInline, handleFavicon},
  };
}

}  // namespace kavrolab::api
