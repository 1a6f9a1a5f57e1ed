// The HTTP layer's one object per process: the route table with its bound
// handlers, the guard in front of them, the worker pool, the session signer
// and local control token, the janitor and the delayed quit. It knows no
// subsystem: each binds its own handlers to its rows through routes().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/layout.hpp"
#include "base/text.hpp"
#include "http/guard.hpp"
#include "http/route_table.hpp"
#include "http/sessions.hpp"
#include "http/worker_pool.hpp"
#include "server/http_types.hpp"
#include "settings/settings.hpp"

namespace kavrolab::http {

// How long an accepted quit request waits before stopping the agent, so
// that its answer reaches the caller first.
inline constexpr std::chrono::milliseconds kQuitDelay{200};

struct JanitorOptions {
  std::chrono::milliseconds interval = std::chrono::hours(1);
  // Purges old builds; called at once and then every interval.
  // TODO(builds): becomes the build store's purge once the store exists.
  std::function<void()> purge;
};

// What the API is built from.
struct Deps {
  base::Layout Layout;  // the session key and the control token live in its root
  std::shared_ptr<const settings::Settings> Settings;  // the allowed origins; required
  base::HomeMask HomeMask;                             // masks the user's home in error details
  base::Clock Now;                                     // the system clock when empty
  JanitorOptions Janitor;
  WorkerPool::Options Workers;
};

class API {
 public:
  // Loads the session key (an in-memory key when that fails), writes a new
  // control token, binds the session, quit and icon routes, and starts the
  // janitor.
  explicit API(Deps deps);
  // Closes the handler pool (running handlers finish first), cancels a quit
  // that is still waiting, and joins every thread. Destroy the API only
  // after the server has stopped, and never from OnQuit.
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The table subsystems bind their handlers to; bind before serving.
  [[nodiscard]] Routes& routes() { return routes_; }
  // The guarded handler for the listener; valid while the API lives.
  [[nodiscard]] server::Handler Handler() const;
  // For work that should run off the I/O threads, as pooled handlers do.
  [[nodiscard]] WorkerPool& pool() { return pool_; }

  // Sets the stop signal and joins the janitor. Only the first call acts.
  // Running operations and builds are not cancelled, and requests are still
  // served until the server stops.
  void Shutdown();

  // Called (from its own thread, kQuitDelay after the answer) when a quit
  // request has been accepted.
  void SetOnQuit(std::function<void()> onQuit);

  [[nodiscard]] const Sessions& sessions() const { return sessions_; }
  [[nodiscard]] base::TimePoint started() const { return started_; }
  [[nodiscard]] base::TimePoint now() const { return base::Now(deps_.Now); }
  // True once Shutdown has been called.
  [[nodiscard]] bool stopping() const;

 private:
  void bindOwnRoutes();
  base::Status handleSessionLocal(server::Response& response, const server::Request& request,
                                  const PathParams& params);
  base::Status handleSessionSigned(server::Response& response, const server::Request& request,
                                   const PathParams& params);
  base::Status handleQuit(server::Response& response, const server::Request& request,
                          const PathParams& params);

  void janitorLoop();
  void scheduleQuit();

  const Deps deps_;
  const Sessions sessions_;
  const std::string control_;  // the local control token of this run
  const base::TimePoint started_;
  // TODO(builds): the build store (builds, port leases, the compile slot).
  // TODO(boards): the board details cache.

  Routes routes_;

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

// "GET /favicon.ico": 204 with no body.
base::Status handleFavicon(server::Response& response, const server::Request& request,
                           const PathParams& params);

}  // namespace kavrolab::http
