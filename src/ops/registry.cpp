// The operation registry: records under one mutex, one worker thread per
// operation with a crash boundary around the work function, and the purge of
// finished operations when the next one starts.
#include "ops/registry.hpp"

#include <array>
#include <exception>
#include <span>
#include <system_error>

#include "base/hex.hpp"
#include "base/text.hpp"
#include "platform/random.hpp"

namespace kavrolab::ops {
namespace {

bool isOneOf(std::string_view state, std::initializer_list<std::string_view> states) {
  for (const std::string_view candidate : states) {
    if (state == candidate) {
      return true;
    }
  }
  return false;
}

// The text of a value thrown out of a work function.
std::string crashText(const std::exception_ptr& thrown) {
  // Rethrowing lets the catch clauses sort the thrown value by type; the first clause that matches
  // wins. A null C string and a value of any other type both read "panic".
  try {
    std::rethrow_exception(thrown);
  } catch (const base::Error& e) {
    return e.Text();
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "panic";
  } catch (...) {
    return "panic";
  }
}

}  // namespace

bool Snapshot::Active() const {
  return isOneOf(State, {kQueued, kRunning, kCancelling});
}

Outcome::Outcome(boost::json::value result) {
  // A null document is dropped here, so opJSON writes no "result" member for it.
  if (!result.is_null()) {
    result_ = std::move(result);
  }
}

Outcome::Outcome(const base::Status& status) {
  // An ok status leaves failure_ as monostate, so ok() stays true.
  if (!status.ok()) {
    failure_ = status.error();
  }
}

base::Error Outcome::failure() const {
  // An operation's own Failure is returned unchanged. Any other error is wrapped as
  // OPERATION_FAILED, with its text as the message. An ok outcome yields a default Error.
  if (const auto* own = std::get_if<Failure>(&failure_)) {
    return own->error;
  }
  if (const auto* other = std::get_if<base::Error>(&failure_)) {
    return base::Error::Coded(std::string(kOperationFailedCode), other->Text());
  }
  return {};
}

Failure Failed(std::string_view code, std::string_view message, std::string_view step,
               std::string_view detail) {
  return {base::Error::Coded(std::string(code), std::string(message), std::string(detail),
                             std::string(step))};
}

Op::Op(std::shared_ptr<detail::Shared> shared, Snapshot fields)
    : id_(fields.ID), kind_(fields.Kind), shared_(std::move(shared)), fields_(std::move(fields)) {}

Snapshot Op::Get() const {
  const std::lock_guard lock(shared_->mu);
  return fields_;
}

void Op::update(const std::function<void(Snapshot&, base::SystemTime now)>& mutation) {
  const std::lock_guard lock(shared_->mu);
  // The time is read under the mutex, so UpdatedAt values follow the order in which mutations were
  // applied.
  const base::SystemTime now = shared_->clock();
  mutation(fields_, now);
  fields_.UpdatedAt = now;
}

void Op::Update(const std::function<void(Snapshot&)>& mutation) {
  update([&](Snapshot& fields, base::SystemTime) { mutation(fields); });
}

void Op::SetStep(std::string_view step, std::string_view message, int progress) {
  update([&](Snapshot& fields, base::SystemTime) {
    fields.Step = step;
    fields.Message = message;
    // Progress never goes back, and a negative value leaves it alone. At 40, a step with 30 keeps
    // 40 and one with 150 sets 99; only runWorker sets 100.
    if (progress >= 0 && progress >= fields.Progress) {
      fields.Progress = std::min(progress, 99);
    }
  });
}

void Op::Log(std::string_view line) {
  // "done\r\n" is stored as "done", and a line made only of line breaks is dropped.
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  if (line.empty()) {
    return;
  }
  update([&](Snapshot& fields, base::SystemTime) {
    fields.Logs.emplace_back(line);
    // Once the 401st line arrives, the oldest line is erased, keeping the newest kMaxLogLines.
    if (fields.Logs.size() > kMaxLogLines) {
      const auto excess = static_cast<std::ptrdiff_t>(fields.Logs.size() - kMaxLogLines);
      fields.Logs.erase(fields.Logs.begin(), fields.Logs.begin() + excess);
    }
  });
}

void Op::Fail(Failure failure) {
  update([&](Snapshot& fields, base::SystemTime now) {
    base::Error& error = failure.error;
    if (error.step().empty()) {
      error = error.WithStep(fields.Step);
    }
    fields.State = kFailed;
    fields.Message = error.message();
    fields.Err = std::move(error);
    fields.FinishedAt = now;
  });
}

void Op::Fail(const base::Error& error) {
  // Outcome(error) rewraps a plain error as OPERATION_FAILED before it reaches the Failure
  // overload.
  Fail(Failure{Outcome(error).failure()});
}

Registry::Registry(Clock clock, std::function<void()> onEnded)
    : shared_(std::make_shared<detail::Shared>()), onEnded_(std::move(onEnded)) {
  shared_->clock = std::move(clock);
}

Registry::~Registry() {
  // Joins every worker before the members they touch (ops_, running_, the condition variable) are
  // destroyed.
  Shutdown();
}

std::shared_ptr<Op> Registry::Start(std::string kind, std::string_view prefix, bool canCancel,
                                    Work work) {
  const base::SystemTime now = shared_->clock();
  std::shared_ptr<Op> op;
  {
    const std::lock_guard lock(shared_->mu);
    op = startLocked(std::move(kind), prefix, canCancel, std::move(work), now);
  }
  // Reaps workers that have already moved themselves to ended_. Joining happens outside the mutex,
  // so other callers are not held while those threads exit.
  joinEnded();
  return op;
}

Registry::Admission Registry::StartUnlessActive(std::string kind, std::string_view prefix,
                                                bool canCancel, Work work) {
  const base::SystemTime now = shared_->clock();
  Admission admission;
  {
    // The active check and the start share one lock, so no other start can slip in between them.
    const std::lock_guard lock(shared_->mu);
    admission.op = activeLocked(kind);
    if (!admission.op) {
      admission.op = startLocked(std::move(kind), prefix, canCancel, std::move(work), now);
      admission.started = true;
    }
  }
  joinEnded();
  return admission;
}

std::shared_ptr<Op> Registry::startLocked(std::string kind, std::string_view prefix, bool canCancel,
                                          Work work, base::SystemTime now) {
  Snapshot fields;
  fields.ID = NewID(prefix);
  fields.Kind = std::move(kind);
  fields.State = kQueued;
  fields.StartedAt = now;
  fields.UpdatedAt = now;
  fields.CanCancel = canCancel;
  std::shared_ptr<Op> op(new Op(shared_, std::move(fields)));

  // Purging runs on every start; a purged operation is no longer found by Get or Cancel.
  gcLocked(now);
  ops_.emplace(op->ID(), op);
  // After Shutdown no thread is started. The record is still filed as cancelled, so a caller
  // polling its id finds a final state.
  if (closed_) {
    op->fields_.State = kCancelled;
    op->fields_.Message = kCancelledMessage;
    op->fields_.FinishedAt = now;
    return op;
  }
  // The worker moves its own node to ended_ under the mutex held here, so
  // the node is complete before the worker can touch it.
  const auto self = running_.emplace(running_.end());
  try {
    *self = std::thread([this, op, work = std::move(work), self] { runWorker(op, work, self); });
  } catch (const std::system_error& e) {
    // No thread to be had (resource limits): the operation fails at once.
    running_.erase(self);
    op->fields_.State = kFailed;
    op->fields_.Err = Failed(kInternalErrorCode, kInternalErrorMessage, {}, e.what()).error;
    op->fields_.Message = op->fields_.Err->message();
    op->fields_.FinishedAt = now;
  }
  return op;
}

void Registry::gcLocked(base::SystemTime now) {
  std::erase_if(ops_, [now](const auto& entry) {
    const base::SystemTime finished = entry.second->fields_.FinishedAt;
    // A zero FinishedAt marks an operation that has not ended, and such an operation is never
    // purged. One that finished 61 minutes before this start is removed.
    return finished != base::kZeroTime && now - finished > kRetention;
  });
}

std::shared_ptr<Op> Registry::activeLocked(std::string_view kind) const {
  for (const auto& [id, op] : ops_) {
    // The map iterates in id order, so when several match, the one with the lowest id is returned.
    if (op->fields_.Kind == kind && op->fields_.Active()) {
      return op;
    }
  }
  return nullptr;
}

void Registry::runWorker(const std::shared_ptr<Op>& op, const Work& work, Threads::iterator self) {
  const base::CancellationToken token = op->cancel_.Token();
  try {
    // A cancel that came while queued keeps "cancelling".
    op->Update([](Snapshot& fields) {
      if (fields.State == kQueued) {
        fields.State = kRunning;
      }
    });
    const Outcome outcome = work(token, *op);
    // A failing outcome after the token fired counts as cancelled, not failed. A successful
    // outcome still completes even if cancel was requested.
    if (!outcome.ok() && token.Done()) {
      op->update([](Snapshot& fields, base::SystemTime now) {
        fields.State = kCancelled;
        fields.Message = kCancelledMessage;
        fields.FinishedAt = now;
      });
    } else if (!outcome.ok()) {
      op->Fail(Failure{outcome.failure()});
    } else {
      op->update([&](Snapshot& fields, base::SystemTime now) {
        fields.State = kCompleted;
        // 100 is set only here; SetStep caps progress at 99, so 100 means completed.
        fields.Progress = 100;
        fields.Result = outcome.result();
        fields.FinishedAt = now;
      });
    }
  } catch (...) {
    // The crash boundary: whatever the work threw ends this operation only.
    op->Fail(Failed(kInternalErrorCode, kInternalErrorMessage, {},
                    base::TrimSpace(crashText(std::current_exception()))));
  }
  // The token fires on every ending, not only after Cancel.
  op->cancel_.Cancel();
  if (onEnded_) {
    onEnded_();
  }

  const std::lock_guard lock(shared_->mu);
  // Splicing moves the list node without moving the thread object. notify_all wakes a Shutdown
  // waiting for running_ to empty.
  ended_.splice(ended_.end(), running_, self);
  workerEnded_.notify_all();
}

void Registry::joinEnded() {
  Threads ended;
  {
    const std::lock_guard lock(shared_->mu);
    // Taking the list under the mutex means each thread is joined exactly once, by whichever
    // caller swapped it out.
    ended.swap(ended_);
  }
  for (std::thread& worker : ended) {
    worker.join();
  }
}

std::optional<Snapshot> Registry::Get(const std::string& id) const {
  const std::lock_guard lock(shared_->mu);
  const auto it = ops_.find(id);
  if (it == ops_.end()) {
    return std::nullopt;
  }
  return it->second->fields_;
}

std::optional<Snapshot> Registry::Active(std::string_view kind) const {
  const std::lock_guard lock(shared_->mu);
  const std::shared_ptr<Op> op = activeLocked(kind);
  if (!op) {
    return std::nullopt;
  }
  return op->fields_;
}

std::optional<Snapshot> Registry::Cancel(const std::string& id) {
  std::shared_ptr<Op> op;
  Snapshot snapshot;
  bool fire = false;
  {
    const std::lock_guard lock(shared_->mu);
    const auto it = ops_.find(id);
    if (it == ops_.end()) {
      return std::nullopt;
    }
    op = it->second;
    Snapshot& fields = op->fields_;
    // A second Cancel on a "cancelling" operation changes nothing and does not fire the token
    // again. A finished one is returned as it is.
    if (fields.CanCancel && isOneOf(fields.State, {kQueued, kRunning})) {
      fields.State = kCancelling;
      fields.UpdatedAt = shared_->clock();
      fire = true;
    }
    snapshot = fields;
  }
  // Outside the mutex: the token's callbacks may log to the operation.
  if (fire) {
    op->cancel_.Cancel();
  }
  return snapshot;
}

void Registry::Shutdown() {
  std::vector<std::shared_ptr<Op>> active;
  std::unique_lock lock(shared_->mu);
  // closed_ is set before the active list is collected, so starts from here on add no thread to
  // running_, and the wait below can end.
  closed_ = true;
  for (const auto& [id, op] : ops_) {
    if (op->fields_.Active()) {
      active.push_back(op);
    }
  }
  lock.unlock();
  for (const auto& op : active) {
    op->cancel_.Cancel();
  }
  lock.lock();
  // Waits until every worker has spliced itself out. A work function that ignores its token keeps
  // Shutdown waiting.
  workerEnded_.wait(lock, [this] { return running_.empty(); });
  lock.unlock();
  joinEnded();
}

std::string NewID(std::string_view prefix) {
  std::array<unsigned char, 10> bytes{};
  // A failing random source is not reported; the bytes then stay as they are.
  (void)platform::FillRandom(std::as_writable_bytes(std::span(bytes)));
  return std::string(prefix) + base::HexLower(bytes);
}

}  // namespace kavrolab::ops
