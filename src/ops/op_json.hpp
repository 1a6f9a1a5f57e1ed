// The JSON form of an operation that every operation endpoint answers with,
// and the form of an operation error written on its own.
#pragma once

#include <boost/json.hpp>

#include "ops/registry.hpp"

namespace kavrolab::ops {

// "id", "state", "step", "progress", "message", "log", "can_cancel",
// "started_at", "updated_at", "last_activity_at", "finished_at", then
// "error_code" and "detail" of a failure and "result" of a completion when
// present. The step reads "completed" once completed and the error's step
// when the error names one; the message is the error's once failed.
[[nodiscard]] boost::json::object opJSON(const Snapshot& op);

// "error_code", "message", then "step" and "detail" when not empty.
[[nodiscard]] boost::json::object errorJSON(const base::Error& error);

}  // namespace kavrolab::ops
