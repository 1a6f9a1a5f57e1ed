// Long-running operations (toolchain install, core installs): each runs its
// work function on a thread of its own while the web application polls a
// snapshot of its record by identifier and may ask to cancel it. The registry
// keeps the records, guards every field with one mutex, turns what the work
// function returns (or throws) into the final state, and forgets finished
// operations an hour after they end.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/cancellation.hpp"
#include "base/error.hpp"
#include "base/time_format.hpp"

namespace kavrolab::ops {

using base::Clock;

inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kCancelling = "cancelling";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kCancelled = "cancelled";

inline constexpr std::size_t kMaxLogLines = 400;
inline constexpr std::chrono::hours kRetention{1};

inline constexpr std::string_view kInternalErrorCode = "INTERNAL_ERROR";
inline constexpr std::string_view kInternalErrorMessage = "Terjadi kesalahan internal agent.";
inline constexpr std::string_view kOperationFailedCode = "OPERATION_FAILED";
inline constexpr std::string_view kCancelledMessage = "Dibatalkan.";

// An operation's own coded failure: kept as it is when the work returns it
// or passes it to Op::Fail, where any other error becomes
// "OPERATION_FAILED". In the operation's record it reads as its message.
struct Failure {
  base::Error error;
};

// The operation's failure with `code`, `message`, `step` (empty: the step the
// operation has reached) and `detail` (technical text; may be empty).
[[nodiscard]] Failure Failed(std::string_view code, std::string_view message,
                             std::string_view step = {}, std::string_view detail = {});

// The public fields of an operation. Get and Cancel hand out copies of
// them taken under the registry's mutex.
struct Snapshot {
  std::string ID;
  std::string Kind;
  std::string State;
  std::string Step;
  std::string Message;
  int Progress = 0;
  std::vector<std::string> Logs;             // oldest first, at most kMaxLogLines
  std::optional<base::Error> Err;            // set when the operation failed: a coded error
  std::optional<boost::json::value> Result;  // set when it completed with a result
  base::SystemTime StartedAt = base::kZeroTime;
  base::SystemTime UpdatedAt = base::kZeroTime;
  base::SystemTime FinishedAt = base::kZeroTime;  // zero until it ends
  bool CanCancel = false;

  // "queued", "running" or "cancelling".
  [[nodiscard]] bool Active() const;
};

// What a work function returns: success with or without a result document,
// its own Failure (kept as it is), or any other error (which becomes
// "OPERATION_FAILED" unless the operation was cancelled).
class Outcome {
 public:
  Outcome() = default;
  // A null document counts as no result.
  Outcome(boost::json::value result);                                  // NOLINT: implicit
  Outcome(boost::json::object result) : result_(std::move(result)) {}  // NOLINT: implicit
  Outcome(Failure failure) : failure_(std::move(failure)) {}           // NOLINT: implicit
  Outcome(base::Error error) : failure_(std::move(error)) {}           // NOLINT: implicit
  Outcome(const base::Status& status);                                 // NOLINT: implicit

  [[nodiscard]] bool ok() const { return std::holds_alternative<std::monostate>(failure_); }
  [[nodiscard]] const std::optional<boost::json::value>& result() const { return result_; }
  // The failure as the operation's record keeps it: a Failure's error
  // unchanged, another error as "OPERATION_FAILED" with its text as message.
  [[nodiscard]] base::Error failure() const;

 private:
  std::optional<boost::json::value> result_;
  std::variant<std::monostate, Failure, base::Error> failure_;
};

namespace detail {
// What a registry shares with its operations: the mutex over every record,
// and the clock. Operations hold it so that they stay usable on their own.
struct Shared {
  std::mutex mu;
  Clock clock;
};
}  // namespace detail

// One live operation. All members may be called from any thread; every
// change goes through Update under the registry's mutex.
class Op {
 public:
  Op(const Op&) = delete;
  Op& operator=(const Op&) = delete;

  [[nodiscard]] const std::string& ID() const { return id_; }
  [[nodiscard]] const std::string& Kind() const { return kind_; }
  [[nodiscard]] Snapshot Get() const;

  // Runs `mutation` on the record under the registry's mutex, then sets
  // UpdatedAt to now. The mutation must not call back into the operation
  // or the registry, nor change ID or Kind.
  void Update(const std::function<void(Snapshot&)>& mutation);
  // Sets step and message; a progress of 0 or more that is not below the
  // current one becomes the progress, capped at 99.
  void SetStep(std::string_view step, std::string_view message, int progress);
  // Appends `line` without its trailing line breaks; an empty line is
  // dropped, and only the newest kMaxLogLines lines are kept.
  void Log(std::string_view line);
  // Ends the operation "failed" with the failure's error, taking the current
  // step when the error names none.
  void Fail(Failure failure);
  // As above with "OPERATION_FAILED" and the error's text as message.
  void Fail(const base::Error& error);

 private:
  friend class Registry;
  Op(std::shared_ptr<detail::Shared> shared, Snapshot fields);
  void update(const std::function<void(Snapshot&, base::SystemTime now)>& mutation);

  const std::string id_;
  const std::string kind_;
  std::shared_ptr<detail::Shared> shared_;
  Snapshot fields_;  // guarded by shared_->mu
  base::CancellationSource cancel_;
};

// The work of an operation. It should watch `token` (fired by Cancel) and
// return an error once it has stopped because of it.
using Work = std::function<Outcome(const base::CancellationToken& token, Op& op)>;

class Registry {
 public:
  struct Admission {
    std::shared_ptr<Op> op;
    bool started = false;  // false: `op` is the one of that kind already active
  };

  // `onEnded` runs on the worker after an operation took its final state,
  // with no lock of the registry held; it must not throw.
  explicit Registry(
      Clock clock = [] { return std::chrono::system_clock::now(); },
      std::function<void()> onEnded = {});
  // Shutdown.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Files a new "queued" operation with an identifier made by NewID(prefix),
  // purges operations that ended more than kRetention ago, and runs `work`
  // on a thread of its own. Returns at once.
  std::shared_ptr<Op> Start(std::string kind, std::string_view prefix, bool canCancel, Work work);
  // Start unless an operation of `kind` is active; the check and the start
  // are one step, so concurrent callers never get two active operations of
  // one kind.
  Admission StartUnlessActive(std::string kind, std::string_view prefix, bool canCancel, Work work);

  [[nodiscard]] std::optional<Snapshot> Get(const std::string& id) const;
  // Some operation of exactly `kind` that is queued, running or cancelling.
  [[nodiscard]] std::optional<Snapshot> Active(std::string_view kind) const;
  // A cancellable operation that is queued or running becomes "cancelling"
  // and its token fires; any other is returned unchanged. Nothing when the
  // identifier is unknown.
  std::optional<Snapshot> Cancel(const std::string& id);

  // Fires the token of every active operation and joins every worker;
  // later starts are filed as cancelled and run nothing. Must not be called
  // from a work function. The agent's stop does not cancel operations: they
  // end with the process, so an owner that leaves the process without
  // waiting must not destroy the registry first. Tests and orderly teardown
  // use it (the destructor does) so no worker outlives the registry.
  void Shutdown();

 private:
  using Threads = std::list<std::thread>;

  std::shared_ptr<Op> startLocked(std::string kind, std::string_view prefix, bool canCancel,
                                  Work work, base::SystemTime now);
  void gcLocked(base::SystemTime now);
  [[nodiscard]] std::shared_ptr<Op> activeLocked(std::string_view kind) const;
  void runWorker(const std::shared_ptr<Op>& op, const Work& work, Threads::iterator self);
  void joinEnded();

  std::shared_ptr<detail::Shared> shared_;
  std::map<std::string, std::shared_ptr<Op>> ops_;  // guarded by shared_->mu
  Threads running_;                                 // guarded by shared_->mu
  Threads ended_;                                   // guarded by shared_->mu
  std::condition_variable workerEnded_;
  bool closed_ = false;  // guarded by shared_->mu
  const std::function<void()> onEnded_;
};

// `prefix` followed by 10 random bytes from the cryptographic source as 20
// lower-case hexadecimal digits.
[[nodiscard]] std::string NewID(std::string_view prefix);

}  // namespace kavrolab::ops
