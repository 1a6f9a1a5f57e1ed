// The stand-in Arduino CLI: answers the commands the agent uses, in the
// real tool's formats, keeping its state in the folders its configuration
// names; a scenario (scenario.hpp) can make any run fail, stall or flood.
#include <string>
#include <vector>

#include "cli_args.hpp"
#include "cli_config.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "scenario.hpp"
#include "steps.hpp"

int main(int argc, char** argv) {
  using namespace kavrolab::clidouble;
  const std::vector<std::string> raw(argv + 1, argv + argc);
  if (raw.size() == 2 && raw[0] == "__sleep") {
    return SleepMode(raw[1]);
  }
  const Args args = ParseArgs(raw);
  const Scenario scenario = LoadScenario(argc > 0 ? argv[0] : "");
  if (!scenario.error.empty()) {
    Write(Stream::kStderr, "arduino-cli-double: " + scenario.error + "\n");
    return 70;
  }
  RecordRun(scenario, args);
  if (!args.error.empty()) {
    WriteError(args, "Error: " + args.error);
    return 1;
  }
  CLIConfig config = DefaultConfig();
  if (args.Has("config-file")) {
    std::string error;
    if (!ReadConfig(args.Value("config-file"), config, error)) {
      WriteError(args, "Error reading config file: " + error);
      return 1;
    }
  }
  const Context context{args, config, scenario};
  const auto builtin = [&context] { return RunBuiltin(context); };
  if (const auto rule = MatchRule(scenario, args)) {
    return RunRule(*rule, builtin);
  }
  return builtin();
}
