// Operation documents, members in the order the web application reads them.
#include "ops/op_json.hpp"

namespace kavrolab::ops {

namespace bj = boost::json;

bj::object opJSON(const Snapshot& op) {
  std::string step = op.Step;
  // A completed operation reads "completed" whatever step its work last set. An error's non-empty
  // step then overrides both.
  if (op.State == kCompleted) {
    step = kCompleted;
  }
  std::string message = op.Message;
  if (op.Err) {
    if (!op.Err->step().empty()) {
      step = op.Err->step();
    }
    message = op.Err->message();
  }
  bj::array log;
  for (const std::string& line : op.Logs) {
    log.emplace_back(line);
  }

  bj::object out;
  out["id"] = op.ID;
  out["state"] = op.State;
  out["step"] = step;
  out["progress"] = op.Progress;
  out["message"] = message;
  out["log"] = std::move(log);
  out["can_cancel"] = op.CanCancel;
  out["started_at"] = base::isoOrEmpty(op.StartedAt);
  out["updated_at"] = base::isoOrEmpty(op.UpdatedAt);
  // Mirrors updated_at, which every change made through Op::update refreshes.
  out["last_activity_at"] = base::isoOrEmpty(op.UpdatedAt);
  out["finished_at"] = base::isoOrEmpty(op.FinishedAt);
  // Only a failed operation carries Err, so error_code and detail appear only on failures.
  if (op.Err) {
    out["error_code"] = op.Err->code();
    if (!op.Err->detail().empty()) {
      out["detail"] = op.Err->detail();
    }
  }
  if (op.Result) {
    out["result"] = *op.Result;
  }
  return out;
}

bj::object errorJSON(const base::Error& error) {
  bj::object out;
  out["error_code"] = error.code();
  out["message"] = error.message();
  // Empty step and detail are left out instead of written as empty strings.
  if (!error.step().empty()) {
    out["step"] = error.step();
  }
  if (!error.detail().empty()) {
    out["detail"] = error.detail();
  }
  return out;
}

}  // namespace kavrolab::ops
