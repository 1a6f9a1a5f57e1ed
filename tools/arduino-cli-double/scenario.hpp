// Scenarios: how a test makes the stand-in misbehave without the agent
// knowing. The scenario is a JSON file named by the environment variable
// KAVROLAB_CLI_DOUBLE_SCENARIO, or else "double-scenario.json" in the folder
// of the program path the stand-in was started by (the agent's CLI folder).
// Without a scenario every command runs its built-in behaviour.
//
//   {
//     "version": "1.5.1",          what "version" reports
//     "record": "/path/calls.jsonl",  every run appends {"pid":n,"args":[...],"env":{...}}
//     "record_env": ["NO_COLOR"],     the variables "env" shows (null when unset)
//     "rules": [                      the first rule that matches decides
//       {
//         "command": "core install",  the leading command words; "*" matches all
//         "args_contain": "esp32",    optional: some argument contains this text
//         "times": 2,                 optional: only the first 2 matching runs
//         "steps": [ ... ],           done in order
//         "exit": 1                   exit status after the steps (default 0, or
//       }                             the built-in's status after a "builtin" step)
//     ]
//   }
//
// Steps (one object each; "to" is "stdout" (default) or "stderr"):
//   {"write": "text", "to": "stderr", "repeat": 3}   the text, repeat times
//   {"fill": 2097152, "char": "x"}                   a run of one byte, no line end
//   {"file": "/path"}                                the bytes of a file
//   {"sleep_ms": 200}
//   {"hang": true}                                   sleeps until killed
//   {"spawn": {"sleep_ms": 30000, "pid_file": "/path", "new_session": false}}
//        starts a child that keeps this run's output open and sleeps; its
//        process id goes to pid_file; new_session takes it out of the group
//   {"builtin": true}                                the command's own behaviour
//
// Members read by the built-in commands:
//   "ports": [...]                 "board list": the "detected_ports" entries
//   "listall_shape": "flat"        "board listall" in the older 0.x shape
//   "url_map": {prefix: local}     "core update-index" address map (the
//                                  KAVROLAB_CLI_DOUBLE_URL_MAP variable wins)
//   "install_step_ms": 200         each step of core and library installs waits
//   "core_install_fault": "disk_full" | "checksum" | "not_listed"
//   "libraries": [...]             more library index entries for "lib install"
//   "lib_location": "enum"         "lib list" locations as LIBRARY_LOCATION_USER
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "cli_args.hpp"

namespace kavrolab::clidouble {

inline constexpr std::string_view kScenarioVariable = "KAVROLAB_CLI_DOUBLE_SCENARIO";
inline constexpr std::string_view kScenarioFileName = "double-scenario.json";
inline constexpr std::string_view kDefaultVersion = "1.5.1";

struct Scenario {
  std::filesystem::path path;  // empty: no scenario
  boost::json::object doc;
  std::string error;  // the file exists but cannot be used
};

// Finds and reads the scenario for a run started as `program`.
[[nodiscard]] Scenario LoadScenario(const std::filesystem::path& program);

// The version "version" reports.
[[nodiscard]] std::string ScenarioVersion(const Scenario& scenario);

// Appends this run to the record file, when the scenario asks for one.
void RecordRun(const Scenario& scenario, const Args& args);

// The first rule matching the run, counting it when it has "times".
[[nodiscard]] std::optional<boost::json::object> MatchRule(const Scenario& scenario,
                                                           const Args& args);

}  // namespace kavrolab::clidouble
