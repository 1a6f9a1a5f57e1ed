// The API object: one per process, carrying everything the route handlers
// share, the threads it owns (janitor, handler pool, delayed quit) and the
// guarded handler given to the listener.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/guard.hpp"
#include "api/routes.hpp"
#include "api/sessions.hpp"
#include "api/settings.hpp"
#include "api/status.hpp"
#include "api/tray_status.hpp"
#include "api/worker_pool.hpp"
#include "base/layout.hpp"
#include "base/text.hpp"
#include "ops/registry.hpp"
#include "server/http_types.hpp"

namespace kavrolab::toolchain {
class Manager;
}

namespace kavrolab::certs {
struct Bundle;
}  // namespace kavrolab::certs

namespace kavrolab::api {

// How long an accepted quit request waits before stopping the agent, so
// that its answer reaches the caller first.
inline constexpr std::chrono::milliseconds kQuitDelay{200};

struct JanitorOptions {
  std::chrono::milliseconds interval = std::chrono::hours(1);
  // Purges old builds; called at once and then every interval.
  // TODO(builds): becomes the build store's purge once the store exists.
  std::function<void()> purge;
};

class API;

// A route handler that lives with its subsystem and reaches the API it
// serves (layout, home mask, status cache) through its first argument.
using APIRouteHandler =
    std::function<base::Status(API&, server::Response&, const server::Request&, const PathParams&)>;

// What the API is built from.
struct Deps {
  base::Layout Layout;
  // The CA and localhost certificate; the status reports nothing of them
  // when unset.
  std::shared_ptr<const certs::Bundle> Certs;
  // Whether the system trusts the CA (certs::VerifiedBySystem); may run
  // outside tools, so it is asked at most once per status computation and
  // tray refresh. Not trusted when empty.
  std::function<bool()> TrustedBySystem;
  // The Arduino CLI manager shared by every handler that runs the CLI.
  std::shared_ptr<toolchain::Manager> Toolchain;
  std::shared_ptr<api::Settings> Settings;  // required
  std::string Owner;                        // "tray", "browser" or "headless"
  int Port = 0;
  base::HomeMask HomeMask;  // masks the user's home folder in error details
  Clock Now;                // the system clock when empty
  JanitorOptions Janitor;
  WorkerPool::Options Workers;
  // "POST /v1/libraries/repair" (libraries::LibraryRepairRoute); the route
  // is not served while empty.
  APIRouteHandler LibraryRepair;
  // "POST /v1/toolchain/install", "GET /v1/toolchain/operations/{}" and
  // "POST /v1/toolchain/operations/{}/cancel" (setup::ToolchainInstallRoute,
  // ToolchainOperationRoute, ToolchainCancelRoute); not served while empty.
  APIRouteHandler ToolchainInstall;
  APIRouteHandler ToolchainOperation;
  APIRouteHandler ToolchainCancel;
};

class API {
 public:
  // Loads the session key (an in-memory key when that fails), writes a new
  // control token, and starts the janitor.
  explicit API(Deps deps);
  // Closes the handler pool (running handlers finish first), cancels a quit
  // that is still waiting, and joins every thread. Destroy the API only
  // after the server has stopped, and never from OnQuit.
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  [[nodiscard]] static std::unique_ptr<API> New(Deps deps) {
    return std::make_unique<API>(std::move(deps));
  }

  // The guarded handler for the listener; valid while the API lives.
  [[nodiscard]] server::Handler Handler() const;

  // Sets the stop signal and joins the janitor. Only the first call acts.
  // Running operations and builds are not cancelled, and requests are still
  // served until the server stops.
  void Shutdown();

  // Called (from its own thread, kQuitDelay after the answer) when a quit
  // request has been accepted.
  void SetOnQuit(std::function<void()> onQuit);

  // Every route in matching order.
  [[nodiscard]] std::vector<route> routes();

  [[nodiscard]] const base::Layout& layout() const { return deps_.Layout; }
  [[nodiscard]] api::Settings& settings() const { return *deps_.Settings; }
  [[nodiscard]] const std::string& owner() const { return deps_.Owner; }
  [[nodiscard]] int port() const { return deps_.Port; }
  [[nodiscard]] const base::HomeMask& homeMask() const { return deps_.HomeMask; }
  [[nodiscard]] TimePoint started() const { return started_; }
  [[nodiscard]] const Sessions& sessions() const { return sessions_; }
  [[nodiscard]] ops::Registry& ops() { return ops_; }
  [[nodiscard]] TimePoint now() const;
  // True once Shutdown has been called.
  [[nodiscard]] bool stopping() const;

  // The status document: the cached one while it is younger than
  // kStatusCacheTTL and `refresh` is false, otherwise computed afresh and
  // cached. Concurrent callers wait for one computation and share it.
  [[nodiscard]] std::shared_ptr<const statusResponse> computeStatus(bool refresh);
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
  base::Status handleSessionLocal(server::Response& response, const server::Request& request,
                                  const PathParams& params);
  base::Status handleSessionSigned(server::Response& response, const server::Request& request,
                                   const PathParams& params);
  base::Status handleQuit(server::Response& response, const server::Request& request,
                          const PathParams& params);
  base::Status handleStatus(server::Response& response, const server::Request& request,
                            const PathParams& params);
  bool answerCachedStatus(server::Response& response, const server::Request& request,
                          const PathParams& params);
  base::Status handleHome(server::Response& response, const server::Request& request,
                          const PathParams& params);

  // Wraps a member handler as a row's handler.
  template <auto Method>
  RouteHandler bind() {
    return [this](server::Response& response, const server::Request& request,
                  const PathParams& params) { return (this->*Method)(response, request, params); };
  }

  template <auto Method>
  QuickHandler bindQuick() {
    return [this](server::Response& response, const server::Request& request,
                  const PathParams& params) { return (this->*Method)(response, request, params); };
  }

  void janitorLoop();
  void scheduleQuit();
  [[nodiscard]] bool trustedBySystem() const;
  // One computation of the status document, at `at`.
  [[nodiscard]] statusResponse makeStatus(TimePoint at);
  // Whether the cached document may still be served at `at`; under statusMu_.
  [[nodiscard]] bool statusFresh(TimePoint at) const;
  // Computes the document unless the cached one may be served; under
  // statusMu_.
  void updateStatusLocked(bool refresh);
  // computeStatus's document as the JSON body of "GET /v1/status".
  [[nodiscard]] std::shared_ptr<const std::string> statusBody(bool refresh);

  const Deps deps_;
  const Sessions sessions_;
  const std::string control_;  // the local control token of this run
  const TimePoint started_;
  // TODO(builds): the build store (builds, port leases, the compile slot).
  // TODO(boards): the board details cache.

  std::mutex statusMu_;  // held over a whole status computation
  std::shared_ptr<const statusResponse> statusCache_;
  std::shared_ptr<const std::string> statusJSON_;  // statusCache_ serialised; set with it
  TimePoint statusAt_;

  // Long-running operations. Joined in the destructor before anything they
  // may use goes away.
  ops::Registry ops_;

  mutable std::mutex stopMu_;
  std::condition_variable stopSignal_;
  bool stopped_ = false;
  std::thread janitor_;

  std::mutex quitMu_;
  std::condition_variable quitCancelled_;
  std::function<void()> onQuit_;
  std::thread quitTask_;
  bool destroying_ = false;

  WorkerPool pool_;
  std::unique_ptr<Guard> guard_;
};

}  // namespace kavrolab::api
