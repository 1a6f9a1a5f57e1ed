// Construction and shutdown of the API object, its janitor and its own
// routes.
#include "http/api.hpp"

#include <cassert>

namespace kavrolab::http {

API::API(Deps deps)
    : deps_(std::move(deps)),
      sessions_(OpenSessions(deps_.Layout.Root)),
      control_(writeControlToken(deps_.Layout.Root)),
      started_(now()),
      pool_(deps_.Workers) {
  assert(deps_.Settings != nullptr);
  // The guard holds raw pointers to this object's members and settings, so it must not be used
  // after the API is destroyed.
  guard_ = std::make_unique<Guard>(
      GuardOptions{deps_.Settings.get(), &sessions_, &routes_, &pool_, deps_.HomeMask, deps_.Now});
  bindOwnRoutes();
  // The janitor thread starts last, once every member it touches has been built.
  janitor_ = std::thread(&API::janitorLoop, this);
}

API::~API() {
  Shutdown();
  pool_.Close();
  {
    std::lock_guard lock(quitMu_);
    destroying_ = true;
  }
  quitCancelled_.notify_all();
  if (quitTask_.joinable()) {
    quitTask_.join();
  }
}

void API::bindOwnRoutes() {
  using enum Execution;
  const auto bind = [this](auto method) {
    return [this, method](server::Response& response, const server::Request& request,
                          const PathParams& params) {
      return (this->*method)(response, request, params);
    };
  };
  routes_.Bind(RouteId::kSessionLocal, bind(&API::handleSessionLocal), kInline);
  routes_.Bind(RouteId::kSessionSigned, bind(&API::handleSessionSigned), kInline);
  routes_.Bind(RouteId::kQuit, bind(&API::handleQuit), kInline);
  routes_.Bind(RouteId::kFavicon, handleFavicon, kInline);
}

server::Handler API::Handler() const {
  const Guard* guard = guard_.get();
  return [guard](std::shared_ptr<const server::Request> request, server::Respond respond) {
    guard->Serve(std::move(request), std::move(respond));
  };
}

void API::Shutdown() {
  {
    std::lock_guard lock(stopMu_);
    // Only the first call signals and joins the janitor; later calls, including the destructor's,
    // return at once.
    if (stopped_) {
      return;
    }
    stopped_ = true;
  }
  stopSignal_.notify_all();
  if (janitor_.joinable()) {
    janitor_.join();
  }
}

bool API::stopping() const {
  std::lock_guard lock(stopMu_);
  return stopped_;
}

void API::SetOnQuit(std::function<void()> onQuit) {
  std::lock_guard lock(quitMu_);
  onQuit_ = std::move(onQuit);
}

void API::janitorLoop() {
  std::unique_lock lock(stopMu_);
  for (;;) {
    if (deps_.Janitor.purge) {
      // The purge runs with stopMu_ released so Shutdown is not blocked behind it; the wait's
      // predicate then sees a stop set meanwhile and returns without sleeping.
      lock.unlock();
      deps_.Janitor.purge();
      lock.lock();
    }
    if (stopSignal_.wait_for(lock, deps_.Janitor.interval, [&] { return stopped_; })) {
      return;
    }
  }
}

void API::scheduleQuit() {
  std::lock_guard lock(quitMu_);
  // One pending quit is enough: stopping happens once anyway.
  if (!onQuit_ || quitTask_.joinable() || destroying_) {
    return;
  }
  // The thread gets its own copy of onQuit_, so a later SetOnQuit does not change the callback of
  // a quit already pending.
  quitTask_ = std::thread([this, onQuit = onQuit_] {
    {
      std::unique_lock wait(quitMu_);
      if (quitCancelled_.wait_for(wait, kQuitDelay, [&] { return destroying_; })) {
        return;
      }
    }
    onQuit();
  });
}

base::Status handleFavicon(server::Response& response, const server::Request& /*request*/,
                           const PathParams& /*params*/) {
  response.status = 204;
  return base::Ok();
}

}  // namespace kavrolab::http
