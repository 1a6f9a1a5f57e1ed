// Carrying out the steps of a scenario rule (see scenario.hpp).
#pragma once

#include <boost/json.hpp>
#include <functional>

namespace kavrolab::clidouble {

// Runs the rule's steps; `builtin` runs the command's own behaviour and
// returns its exit status. Returns the exit status of the run.
[[nodiscard]] int RunRule(const boost::json::object& rule, const std::function<int()>& builtin);

// The hidden "__sleep <ms>" mode of the children that "spawn" starts.
[[nodiscard]] int SleepMode(const std::string& milliseconds);

}  // namespace kavrolab::clidouble
