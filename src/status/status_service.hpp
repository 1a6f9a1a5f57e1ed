// The status document as the agent serves it: computed from the data folder,
// the operation registry and the certificates, cached for kStatusCacheTTL,
// answered for "GET /v1/status" and "GET /", and summarised for the tray.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/clock.hpp"
#include "http/route_table.hpp"
#include "http/worker_pool.hpp"
#include "status/status.hpp"
#include "status/tray_status.hpp"

namespace kavrolab::status {

class StatusService {
 public:
  // `pool` computes the first document; both must outlive the service.
  StatusService(Sources sources, http::WorkerPool& pool, base::Clock now = {});

  // Binds "GET /v1/status" and "GET /".
  void BindRoutes(http::Routes& routes);

  // The cached document while it is younger than kStatusCacheTTL and
  // `refresh` is false, otherwise one computed afresh and cached.
  // Concurrent callers wait for one computation and share it.
  [[nodiscard]] std::shared_ptr<const StatusResponse> computeStatus(bool refresh);
  // Computes the document on the worker pool, so that the first request
  // (the web page asks at once) finds it made or in the making.
  void WarmStatus();
  // Forgets the cached document, after anything that changes what it
  // reports (toolchain install, core install, library repair, repair).
  void invalidateStatus();
  // The tray's summary of the (possibly cached) document, with a fresh
  // answer on trust in the CA.
  [[nodiscard]] Status TrayStatus();

 private:
  base::Status handleStatus(server::Response& response, const server::Request& request,
                            const http::PathParams& params);
  // handleStatus's answer from the cache, on the I/O thread, when the cache
  // is fresh and free; says whether it answered.
  bool answerCachedStatus(server::Response& response, const server::Request& request,
                          const http::PathParams& params);
  base::Status handleHome(server::Response& response, const server::Request& request,
                          const http::PathParams& params);

  [[nodiscard]] base::TimePoint now() const { return base::Now(now_); }
  [[nodiscard]] bool trustedBySystem() const;
  // Whether the cached document may still be served at `at`; under mu_.
  [[nodiscard]] bool fresh(base::TimePoint at) const;
  // Computes the document unless the cached one may be served; under mu_.
  void updateLocked(bool refresh);
  // computeStatus's document as the JSON body of "GET /v1/status".
  [[nodiscard]] std::shared_ptr<const std::string> body(bool refresh);

  const Sources sources_;
  http::WorkerPool& pool_;
  const base::Clock now_;

  std::mutex mu_;  // held over a whole computation
  std::shared_ptr<const StatusResponse> cache_;
  std::shared_ptr<const std::string> json_;  // cache_ serialised; set with it
  base::TimePoint at_;
};

}  // namespace kavrolab::status
