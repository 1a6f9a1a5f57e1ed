#include "commands.hpp"

#include <boost/json.hpp>
#include <functional>
#include <string>
#include <vector>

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
  };
  return table;
}

}  // namespace

int RunBuiltin(const Context& context) {
  for (const auto& command : commands()) {
    if (context.args.IsCommand(std::string(command.words))) {
      return command.run(context);
    }
  }
  const std::string name = context.args.words.empty() ? "" : context.args.words.front();
  WriteError(context.args, "Error: unknown command \"" + name + "\" for \"arduino-cli\"");
  return 1;
}

}  // namespace kavrolab::clidouble
