// Cancellation of long work: a CancellationSource owns the trigger and hands
// out CancellationTokens that the work watches. A token ends ("is done") when
// its source is cancelled, when its deadline passes, or when the token it was
// derived from ends; it then reports why: "cancelled" or "deadline exceeded".
// Work can poll the token, wait on it with a time limit, or register a
// callback that runs once when it ends (to kill a child process, close a
// socket, ...).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.hpp"

namespace kavrolab::base {

enum class CancelReason { kNone, kCancelled, kDeadlineExceeded };

namespace cancellation_detail {
struct State;
class Callback;
}  // namespace cancellation_detail

// Keeps a callback registered with a token; destroying it unregisters the
// callback and, when the callback is running on another thread at that
// moment, waits for it to return (so what it captured stays valid).
class CancelRegistration {
 public:
  CancelRegistration();
  ~CancelRegistration();
  CancelRegistration(CancelRegistration&&) noexcept;
  CancelRegistration& operator=(CancelRegistration&&) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;

 private:
  friend class CancellationToken;
  explicit CancelRegistration(std::unique_ptr<cancellation_detail::Callback> callback);
  std::unique_ptr<cancellation_detail::Callback> callback_;
};

// A cheap, copyable view of a cancellation. The default token never ends.
class CancellationToken {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;

  CancellationToken() = default;

  // Whether the token has ended, for either reason.
  [[nodiscard]] bool Done() const;
  [[nodiscard]] CancelReason Reason() const;
  // Ok while the token runs; afterwards the error "cancelled" or
  // "deadline exceeded".
  [[nodiscard]] Status Err() const;
  // The earliest deadline of this token and those it derives from.
  [[nodiscard]] std::optional<SteadyTime> Deadline() const;

  // Waits until the token ends or `timeout` passes; returns Done().
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;
  // Waits until the token ends; never returns for the default token.
  void Wait() const;

  // Runs `callback` once when the token ends, on the thread that ends it
  // (the canceller, or the deadline timer). When the token has already
  // ended it runs at once, on this thread. The callback must not throw.
  [[nodiscard]] CancelRegistration OnCancel(std::function<void()> callback) const;

 private:
  friend class CancellationSource;
  explicit CancellationToken(std::shared_ptr<cancellation_detail::State> state)
      : state_(std::move(state)) {}
  std::shared_ptr<cancellation_detail::State> state_;
};

// Owns a cancellation and its deadline timer. Destroying the source cancels
// its token (releasing everything the work registered) and joins the timer.
class CancellationSource {
 public:
  CancellationSource();
  // A token that also ends when `parent` ends, with the parent's reason.
  explicit CancellationSource(const CancellationToken& parent);
  // As above, and ends by itself with "deadline exceeded" after `timeout`.
  CancellationSource(const CancellationToken& parent, std::chrono::steady_clock::duration timeout);
  ~CancellationSource();
  CancellationSource(CancellationSource&&) noexcept;
  CancellationSource& operator=(CancellationSource&&) noexcept;
  CancellationSource(const CancellationSource&) = delete;
  CancellationSource& operator=(const CancellationSource&) = delete;

  [[nodiscard]] CancellationToken Token() const;
  // Ends the token with "cancelled" unless it has already ended. Runs the
  // registered callbacks on this thread before returning. Safe from any
  // thread, any number of times.
  void Cancel() const;

 private:
  struct Link;
  std::unique_ptr<Link> link_;
};

}  // namespace kavrolab::base
