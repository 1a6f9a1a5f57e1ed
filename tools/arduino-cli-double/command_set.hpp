// The built-in commands of the stand-in, one function each (see
// commands.cpp for the table), and the small helpers they share.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands.hpp"

namespace kavrolab::clidouble {

int BoardDetails(const Context& context);
int BoardList(const Context& context);
int BoardListAll(const Context& context);
int CoreList(const Context& context);
int CoreUpdateIndex(const Context& context);
int CoreInstall(const Context& context);
int LibList(const Context& context);
int LibUpdateIndex(const Context& context);
int LibInstall(const Context& context);
int Compile(const Context& context);

// One line of normal output on standard output.
void Line(std::string_view text);
// A scenario member, or empty / `fallback` when absent.
[[nodiscard]] std::string ScenarioText(const Context& context, std::string_view key);
[[nodiscard]] std::int64_t ScenarioNumber(const Context& context, std::string_view key,
                                          std::int64_t fallback);
// Waits "install_step_ms" of the scenario: installs that take their time.
void InstallPause(const Context& context);
// The JSON text, then a line feed, on standard output.
void WriteJSON(const boost::json::value& value);

}  // namespace kavrolab::clidouble
