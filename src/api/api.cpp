// Construction and shutdown of the API object and its janitor.
#include "api/api.hpp"

#include <cassert>

namespace kavrolab::api {

API::API(Deps deps)
    : deps_(std::move(deps)),
      sessions_(OpenSessions(deps_.Layout.Root)),
      control_(writeControlToken(deps_.Layout.Root)),
      started_(now()),
      // The status document tells whether an install is running.
      ops_([this] { return now(); }, [this] { invalidateStatus(); }),
      pool_(deps_.Workers) {
  assert(deps_.Settings != nullptr);
  guard_ = std::make_unique<Guard>(
      GuardOptions{deps_.Settings.get(), &sessions_, routes(), &pool_, deps_.HomeMask, deps_.Now});
  janitor_ = std::thread(&API::janitorLoop, this);
}

API::~API() {
  Shutdown();
  pool_.Close();
  // Operations may use any part of the API; end them while it is whole.
  ops_.Shutdown();
  {
    std::lock_guard lock(quitMu_);
    destroying_ = true;
  }
  quitCancelled_.notify_all();
  if (quitTask_.joinable()) {
    quitTask_.join();
  }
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

TimePoint API::now() const {
  return deps_.Now ? deps_.Now() : std::chrono::system_clock::now();
}

void API::SetOnQuit(std::function<void()> onQuit) {
  std::lock_guard lock(quitMu_);
  onQuit_ = std::move(onQuit);
}

void API::janitorLoop() {
  std::unique_lock lock(stopMu_);
  for (;;) {
    if (deps_.Janitor.purge) {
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

}  // namespace kavrolab::api
