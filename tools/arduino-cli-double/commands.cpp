#include "commands.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "command_set.hpp"
#include "output.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

constexpr std::string_view kCommit = "d0ub1e00";
constexpr std::string_view kDate = "2025-01-01T00:00:00Z";

int version(const Context& context) {
  const std::string number = ScenarioVersion(context.scenario);
  if (context.args.JSON()) {
    bj::object doc;
    doc["Application"] = "arduino-cli";
    doc["VersionString"] = number;
    doc["Commit"] = kCommit;
    doc["Status"] = "";
    doc["Date"] = kDate;
    Write(Stream::kStdout, bj::serialize(doc) + "\n");
  } else {
    Write(Stream::kStdout, "arduino-cli  Version: " + number + " Commit: " + std::string(kCommit) +
                               " Date: " + std::string(kDate) + "\n");
  }
  return 0;
}

// The configuration as read, with the folders filled in as the tool uses them.
int configDump(const Context& context) {
  // Works on a copy so the stored configuration stays as read; a "directories" member that is
  // missing or not a map is replaced by an empty map before the three resolved folders overwrite
  // its entries.
  bj::object tree = context.config.tree;
  bj::value& directories = tree["directories"];
  if (!directories.is_object()) {
    directories = bj::object();
  }
  directories.as_object()["data"] = context.config.data.string();
  directories.as_object()["downloads"] = context.config.downloads.string();
  directories.as_object()["user"] = context.config.user.string();
  if (context.args.JSON()) {
    bj::object doc;
    doc["config"] = std::move(tree);
    Write(Stream::kStdout, bj::serialize(doc) + "\n");
  } else {
    Write(Stream::kStdout, YAMLText(tree));
  }
  return 0;
}

struct Command {
  std::string_view words;
  std::function<int(const Context&)> run;
};

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"version", version},
      {"config dump", configDump},
      {"board details", BoardDetails},
      {"board listall", BoardListAll},
      {"board list", BoardList},
      {"core list", CoreList},
      {"core update-index", CoreUpdateIndex},
      {"core install", CoreInstall},
      {"lib list", LibList},
      {"lib update-index", LibUpdateIndex},
      {"lib install", LibInstall},
      {"compile", Compile},
  };
  return table;
}

}  // namespace

void Line(std::string_view text) {
  Write(Stream::kStdout, std::string(text) + "\n");
}

// Only string members count; a number or any other type under `key` gives the empty string, the
// same as an absent member.
std::string ScenarioText(const Context& context, std::string_view key) {
  const auto* value = context.scenario.doc.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Only members held as signed 64-bit integers count; a fraction such as 5.5, or a string, falls
// back to `fallback`.
std::int64_t ScenarioNumber(const Context& context, std::string_view key, std::int64_t fallback) {
  const auto* value = context.scenario.doc.if_contains(key);
  return value != nullptr && value->is_int64() ? value->as_int64() : fallback;
}

void InstallPause(const Context& context) {
  // A missing member, zero or a negative number means no wait at all.
  if (const auto ms = ScenarioNumber(context, "install_step_ms", 0); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

void WriteJSON(const bj::value& value) {
  Write(Stream::kStdout, bj::serialize(value) + "\n");
}

int RunBuiltin(const Context& context) {
  for (const auto& command : commands()) {
    if (context.args.IsCommand(std::string(command.words))) {
      return command.run(context);
    }
  }
  // With no command words at all, the error names an empty command.
  const std::string name = context.args.words.empty() ? "" : context.args.words.front();
  WriteError(context.args, "Error: unknown command \"" + name + "\" for \"arduino-cli\"");
  return 1;
}

}  // namespace kavrolab::clidouble
