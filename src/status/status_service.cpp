// The status cache and the two routes that answer from it.
#include "status/status_service.hpp"

#include "base/json.hpp"
#include "http/envelope.hpp"
#include "http/query.hpp"
#include "status/home_page.hpp"

namespace kavrolab::status {

StatusService::StatusService(Sources sources, http::WorkerPool& pool, base::Clock now)
    : sources_(std::move(sources)), pool_(pool), now_(std::move(now)) {}

void StatusService::BindRoutes(http::Routes& routes) {
  using enum http::Execution;
  routes.Bind(
      http::RouteId::kStatus,
      [this](auto& response, const auto& request, const auto& params) {
        return handleStatus(response, request, params);
      },
      kPooled,
      [this](auto& response, const auto& request, const auto& params) {
        return answerCachedStatus(response, request, params);
      });
  routes.Bind(
      http::RouteId::kHome,
      [this](auto& response, const auto& request, const auto& params) {
        return handleHome(response, request, params);
      },
      kPooled);
}

bool StatusService::trustedBySystem() const {
  return sources_.TrustedBySystem ? sources_.TrustedBySystem() : false;
}

bool StatusService::fresh(base::TimePoint at) const {
  // A clock set back makes the cached document stale rather than fresh
  // until the clock catches up again.
  const auto age = at - at_;
  return cache_ && age >= base::TimePoint::duration::zero() && age < kStatusCacheTTL;
}

void StatusService::updateLocked(bool refresh) {
  if (!refresh && fresh(now())) {
    return;
  }
  cache_ = std::make_shared<const StatusResponse>(makeStatus(sources_, trustedBySystem(), now()));
  // Serialised once per computation: every answer until the next one
  // sends these bytes.
  std::string text = base::json::Serialize(statusJSON(*cache_));
  text += '\n';
  json_ = std::make_shared<const std::string>(std::move(text));
  at_ = now();
}

std::shared_ptr<const StatusResponse> StatusService::computeStatus(bool refresh) {
  std::lock_guard lock(mu_);
  updateLocked(refresh);
  return cache_;
}

std::shared_ptr<const std::string> StatusService::body(bool refresh) {
  std::lock_guard lock(mu_);
  updateLocked(refresh);
  return json_;
}

void StatusService::WarmStatus() {
  (void)pool_.Submit([this] { (void)computeStatus(false); });
}

void StatusService::invalidateStatus() {
  std::lock_guard lock(mu_);
  cache_.reset();
  json_.reset();
}

Status StatusService::TrayStatus() {
  const auto status = computeStatus(false);
  return trayStatusOf(*status, trustedBySystem(), sources_.Port);
}

base::Status StatusService::handleStatus(server::Response& response, const server::Request& request,
                                         const http::PathParams& /*params*/) {
  const bool refresh = http::QueryValue(request.rawQuery, "refresh") == "1";
  http::writeJSONText(response, 200, *body(refresh));
  return base::Ok();
}

bool StatusService::answerCachedStatus(server::Response& response, const server::Request& request,
                                       const http::PathParams& /*params*/) {
  // Never waits: a computation in progress holds the lock, and then the
  // pooled handler waits for it instead of the I/O thread.
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || !fresh(now()) || http::QueryValue(request.rawQuery, "refresh") == "1") {
    return false;
  }
  http::writeJSONText(response, 200, *json_);
  return true;
}

base::Status StatusService::handleHome(server::Response& response, const server::Request& request,
                                       const http::PathParams& /*params*/) {
  // The page is for a person opening the address, not for web pages.
  if (!request.headers.Get("Origin").empty()) {
    return base::Error::Of(http::kNotFound);
  }
  const auto status = computeStatus(true);
  response.status = 200;
  response.headers.Set("Content-Type", "text/html; charset=utf-8");
  response.headers.Set("Cache-Control", "no-store");
  response.headers.Set("Content-Security-Policy", std::string(kHomePageCSP));
  response.body = homePageHTML(*status, sources_.Port, sources_.Layout.Root.string());
  return base::Ok();
}

}  // namespace kavrolab::status
