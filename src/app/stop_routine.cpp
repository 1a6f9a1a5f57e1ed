#include "app/stop_routine.hpp"

namespace kavrolab::app {

void StopRoutine::Stop(std::string_view reason) {
  {
    std::unique_lock lock(mu_);
    if (state_ != State::kRunning) {
      changed_.wait(lock, [&] { return state_ == State::kDone; });
      return;
    }
    state_ = State::kStopping;
  }
  steps_(reason);
  // Notified under the lock: a waiter in WaitDone may return and destroy
  // this object as soon as it can take the lock again.
  std::lock_guard lock(mu_);
  state_ = State::kDone;
  changed_.notify_all();
}

void StopRoutine::WaitDone() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return state_ == State::kDone; });
}

}  // namespace kavrolab::app
