// Cancellation tokens over std::stop_source: the stop source runs the
// callbacks (and makes unregistering wait for one that is running), a reason
// recorded before the stop request says why, and a condition variable lets
// callers wait with a time limit. A deadline is one timer thread owned by the
// source that set it.
#include "base/cancellation.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kavrolab::base {
namespace cancellation_detail {

struct State {
  std::stop_source stop;
  std::atomic<CancelReason> reason{CancelReason::kNone};
  std::optional<CancellationToken::SteadyTime> deadline;  // fixed at construction
  std::mutex mu;
  std::condition_variable ended;

  // Records `why` and runs the callbacks, unless the state has ended before.
  void End(CancelReason why) {
    CancelReason expected = CancelReason::kNone;
    if (!reason.compare_exchange_strong(expected, why)) {
      return;
    }
    {
      // Taking the mutex orders the store above before any waiter's check.
      const std::lock_guard lock(mu);
    }
    ended.notify_all();
    stop.request_stop();
  }
};

class Callback {
 public:
  Callback(const std::stop_token& token, std::function<void()> fn)
      : registration_(token, std::move(fn)) {}

 private:
  std::stop_callback<std::function<void()>> registration_;
};

}  // namespace cancellation_detail

using cancellation_detail::State;

CancelRegistration::CancelRegistration() = default;
CancelRegistration::~CancelRegistration() = default;
CancelRegistration::CancelRegistration(CancelRegistration&&) noexcept = default;
CancelRegistration& CancelRegistration::operator=(CancelRegistration&&) noexcept = default;
CancelRegistration::CancelRegistration(std::unique_ptr<cancellation_detail::Callback> callback)
    : callback_(std::move(callback)) {}

bool CancellationToken::Done() const {
  return Reason() != CancelReason::kNone;
}

CancelReason CancellationToken::Reason() const {
  return state_ ? state_->reason.load() : CancelReason::kNone;
}

Status CancellationToken::Err() const {
  switch (Reason()) {
    case CancelReason::kNone:
      return Ok();
    case CancelReason::kCancelled:
      return Error("cancelled");
    case CancelReason::kDeadlineExceeded:
      return Error("deadline exceeded");
  }
  return Ok();
}

std::optional<CancellationToken::SteadyTime> CancellationToken::Deadline() const {
  return state_ ? state_->deadline : std::nullopt;
}

bool CancellationToken::WaitFor(std::chrono::steady_clock::duration timeout) const {
  if (!state_) {
    std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->ended.wait_for(lock, timeout, [this] { return Done(); });
}

void CancellationToken::Wait() const {
  if (!state_) {
    std::mutex never;
    std::unique_lock lock(never);
    std::condition_variable().wait(lock, [] { return false; });
    return;
  }
  std::unique_lock lock(state_->mu);
  state_->ended.wait(lock, [this] { return Done(); });
}

CancelRegistration CancellationToken::OnCancel(std::function<void()> callback) const {
  if (!state_) {
    return {};
  }
  return CancelRegistration(std::make_unique<cancellation_detail::Callback>(
      state_->stop.get_token(), std::move(callback)));
}

struct CancellationSource::Link {
  std::shared_ptr<State> state = std::make_shared<State>();
  CancelRegistration fromParent;
  std::thread timer;

  ~Link() {
    state->End(CancelReason::kCancelled);
    fromParent = {};
    if (!timer.joinable()) {
      return;
    }
    // A callback run by the timer may drop the last owner of its source;
    // the timer thread is then about to return and cannot join itself.
    if (timer.get_id() == std::this_thread::get_id()) {
      timer.detach();
    } else {
      timer.join();
    }
  }
};

CancellationSource::CancellationSource() : link_(std::make_unique<Link>()) {}

CancellationSource::CancellationSource(const CancellationToken& parent)
    : link_(std::make_unique<Link>()) {
  link_->state->deadline = parent.Deadline();
  std::weak_ptr<State> parentState = parent.state_;
  link_->fromParent = parent.OnCancel([child = link_->state, parentState] {
    const auto owner = parentState.lock();
    child->End(owner ? owner->reason.load() : CancelReason::kCancelled);
  });
}

CancellationSource::CancellationSource(const CancellationToken& parent,
                                       std::chrono::steady_clock::duration timeout)
    : CancellationSource(parent) {
  const auto at = std::chrono::steady_clock::now() + timeout;
  auto& deadline = link_->state->deadline;
  if (!deadline || at < *deadline) {
    deadline = at;
  }
  link_->timer = std::thread([state = link_->state, at] {
    std::unique_lock lock(state->mu);
    const bool ended = state->ended.wait_until(
        lock, at, [&] { return state->reason.load() != CancelReason::kNone; });
    lock.unlock();
    if (!ended) {
      state->End(CancelReason::kDeadlineExceeded);
    }
  });
}

CancellationSource::~CancellationSource() = default;
CancellationSource::CancellationSource(CancellationSource&&) noexcept = default;
CancellationSource& CancellationSource::operator=(CancellationSource&&) noexcept = default;

CancellationToken CancellationSource::Token() const {
  return link_ ? CancellationToken(link_->state) : CancellationToken();
}

void CancellationSource::Cancel() const {
  if (link_) {
    link_->state->End(CancelReason::kCancelled);
  }
}

}  // namespace kavrolab::base
