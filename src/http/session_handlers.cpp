// The session routes and the local quit route.
#include <boost/json.hpp>

#include "base/time_format.hpp"
#include "http/api.hpp"
#include "http/envelope.hpp"

namespace kavrolab::http {
namespace {

// The body of "POST /v1/session/local". Both members are accepted and not
// used: the page states who it is, the origin decides.
struct SessionLocalRequest {
  std::string client;
  std::int64_t protocol = 0;
};

base::Status decodeJSON(const boost::json::value& value, SessionLocalRequest& target) {
  return MemberReader(value)
      .String("client", target.client)
      .Int("protocol", target.protocol)
      .status();
}

}  // namespace

base::Status API::handleSessionLocal(server::Response& response, const server::Request& request,
                                     const PathParams& /*params*/) {
  SessionLocalRequest body;
  KAVROLAB_RETURN_IF_ERROR(readJSON(request, BodyLimitOf(RouteId::kSessionLocal), body));
  // A present Origin has already passed the guard's origin check.
  const std::string_view origin = request.headers.Get("Origin");
  if (origin.empty()) {
    return base::Error::Of(kOriginRequired);
  }
  auto issued = sessions_.issue(origin, now());
  if (!issued.ok()) {
    return issued.error();
  }
  boost::json::object answer;
  answer["expires_at"] = base::FormatUTCSeconds(issued->expiry);
  answer["mode"] = "direct_local";
  answer["token"] = issued->token;
  answer["user_id"] = nullptr;
  writeJSON(response, 200, answer);
  return base::Ok();
}

base::Status API::handleSessionSigned(server::Response& /*response*/,
                                      const server::Request& /*request*/,
                                      const PathParams& /*params*/) {
  return base::Error::Of(kSessionModeUnsupported);
}

base::Status API::handleQuit(server::Response& response, const server::Request& request,
                             const PathParams& /*params*/) {
  // Web pages always send an Origin: only local programs that can read the
  // data folder may stop the agent.
  const bool accepted = request.headers.Get("Origin").empty() &&
                        ControlTokenMatches(control_, request.headers.Get(kControlHeader));
  if (!accepted) {
    return base::Error::Of(kControlForbidden);
  }
  writeJSON(response, 200, boost::json::object{{"stopping", true}});
  scheduleQuit();
  return base::Ok();
}

}  // namespace kavrolab::http
