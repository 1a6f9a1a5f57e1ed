// Environment variables, read through a lookup function so that code which
// decides from them (data root, language) can be tested with a fixed table.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kavrolab::platform {

// Returns the variable's value, or "" when it is unset.
using EnvLookup = std::function<std::string(std::string_view name)>;

// The process environment.
std::string GetEnv(std::string_view name);

}  // namespace kavrolab::platform
