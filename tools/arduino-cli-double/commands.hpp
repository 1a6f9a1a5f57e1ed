// The stand-in's own behaviour for each command, modelled on the real
// tool's output. Commands not built yet fail the way an unknown command
// does, so a test that reaches one sees it at once.
#pragma once

#include "cli_args.hpp"
#include "cli_config.hpp"
#include "scenario.hpp"

namespace kavrolab::clidouble {

struct Context {
  const Args& args;
  const CLIConfig& config;
  const Scenario& scenario;
};

// Runs the command named by the arguments; returns the exit status.
[[nodiscard]] int RunBuiltin(const Context& context);

}  // namespace kavrolab::clidouble
