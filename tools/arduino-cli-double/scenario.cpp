/*
 * Loads the test's JSON scenario and answers what a run asks of it: which version to report,
 * whether to log the run, and which rule, if any, replaces the command's behaviour. A rule matches
 * on its leading command words and on text in any argument. A rule with "times" counts its uses in
 * a file beside the scenario named "<scenario>.counts", so the limit spans separate runs of the
 * program. The other functions only read the object that LoadScenario returns.
 */
#include "scenario.hpp"

#include <cstdlib>
#include <fstream>

#include "base/file_read.hpp"
#include "platform/process_info.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

// A missing or non-string "command" matches every run, and so does "*". Once the command passes, a
// string "args_contain" alone decides the result.
bool matches(const bj::object& rule, const Args& args) {
  const auto* command = rule.if_contains("command");
  if (command != nullptr && command->is_string() && command->as_string() != "*" &&
      !args.IsCommand(std::string(command->as_string()))) {
    return false;
  }
  const auto* contain = rule.if_contains("args_contain");
  if (contain != nullptr && contain->is_string()) {
    const std::string needle(contain->as_string());
    bool found = false;
    // Substring test over every raw argument: the needle "32" is found in an argument "esp32".
    for (const auto& arg : args.raw) {
      found = found || arg.find(needle) != std::string::npos;
    }
    return found;
  }
  return true;
}

// Counts one more run of rule `index`; whether it is still within "times".
bool withinTimes(const Scenario& scenario, std::size_t index, std::int64_t times) {
  // The counts file is a JSON object keyed by the rule's position in "rules" ("0", "1", ...), so
  // each run sees the uses recorded by earlier runs.
  const std::filesystem::path countsPath = scenario.path.string() + ".counts";
  bj::object counts;
  // A missing counts file, or one that is not a JSON object, starts every count at zero.
  if (const auto text = base::ReadWholeFile(countsPath); text.ok()) {
    boost::system::error_code ec;
    const bj::value doc = bj::parse(*text, ec);
    if (!ec && doc.is_object()) {
      counts = doc.as_object();
    }
  }
  const std::string key = std::to_string(index);
  const auto* seen = counts.if_contains(key);
  const std::int64_t used = seen != nullptr && seen->is_int64() ? seen->as_int64() : 0;
  // With times 2, the first two matching runs get true and store 1 and then 2. The third run finds
  // 2 >= 2 and is refused without writing. A times of 0 or less never allows the rule.
  if (used >= times) {
    return false;
  }
  counts[key] = used + 1;
  // Rewrites the whole object, so the file keeps the counts of every rule.
  std::ofstream(countsPath, std::ios::binary | std::ios::trunc) << bj::serialize(counts);
  return true;
}

}  // namespace

Scenario LoadScenario(const std::filesystem::path& program) {
  Scenario scenario;
  // A non-empty environment variable wins, and the file it names must be readable. The default
  // file beside the program is optional. With neither, the returned scenario has no path, no doc
  // and no error.
  if (const char* named = std::getenv(std::string(kScenarioVariable).c_str());
      named != nullptr && *named != '\0') {
    scenario.path = named;
  } else if (program.has_parent_path()) {
    scenario.path = program.parent_path() / kScenarioFileName;
    if (!std::filesystem::exists(scenario.path)) {
      return {};
    }
  } else {
    return {};
  }
  const auto text = base::ReadWholeFile(scenario.path);
  // An unreadable or unparsable scenario sets error. main then exits with status 70 before
  // recording the run.
  if (!text.ok()) {
    scenario.error = "cannot read scenario " + scenario.path.string();
    return scenario;
  }
  boost::system::error_code ec;
  bj::value doc = bj::parse(*text, ec);
  if (ec || !doc.is_object()) {
    scenario.error = "scenario " + scenario.path.string() + " is not a JSON object";
    return scenario;
  }
  scenario.doc = std::move(doc.as_object());
  return scenario;
}

std::string ScenarioVersion(const Scenario& scenario) {
  const auto* version = scenario.doc.if_contains("version");
  return version != nullptr && version->is_string() ? std::string(version->as_string())
                                                    : std::string(kDefaultVersion);
}

// Opens the record file in append mode, so each run adds one JSON line. main calls this before it
// reports argument errors, so runs with bad arguments are recorded too.
void RecordRun(const Scenario& scenario, const Args& args) {
  const auto* record = scenario.doc.if_contains("record");
  if (record == nullptr || !record->is_string()) {
    return;
  }
  bj::object entry;
  entry["pid"] = kavrolab::platform::CurrentProcessId();
  bj::array list;
  for (const auto& arg : args.raw) {
    list.emplace_back(arg);
  }
  entry["args"] = std::move(list);
  bj::object env;
  if (const auto* names = scenario.doc.if_contains("record_env"); names && names->is_array()) {
    for (const auto& name : names->as_array()) {
      if (!name.is_string()) {
        continue;
      }
      const char* value = std::getenv(std::string(name.as_string()).c_str());
      // An unset variable is written as null, so a test can tell an unset variable from an empty
      // one.
      env[name.as_string()] = value != nullptr ? bj::value(value) : bj::value(nullptr);
    }
  }
  entry["env"] = std::move(env);
  std::ofstream(std::string(record->as_string()), std::ios::binary | std::ios::app)
      << bj::serialize(entry) << "\n";
}

// Rules are tried in order. A rule that matches but has used up its "times" is passed over,
// letting a later rule or the built-in behaviour take the run. Only matching rules with an integer
// "times" are counted; any other "times" means no limit.
std::optional<bj::object> MatchRule(const Scenario& scenario, const Args& args) {
  const auto* rules = scenario.doc.if_contains("rules");
  if (rules == nullptr || !rules->is_array()) {
    return std::nullopt;
  }
  const auto& list = rules->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_object() || !matches(list[i].as_object(), args)) {
      continue;
    }
    const auto& rule = list[i].as_object();
    if (const auto* times = rule.if_contains("times"); times != nullptr && times->is_int64()) {
      if (!withinTimes(scenario, i, times->as_int64())) {
        continue;
      }
    }
    return rule;
  }
  return std::nullopt;
}

}  // namespace kavrolab::clidouble
