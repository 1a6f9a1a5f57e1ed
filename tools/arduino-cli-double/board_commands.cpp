// "board details", "board list" and "board listall", answered from the
// installed platforms (their "boards.txt") and, for ports, the scenario.
#include <sstream>
#include <vector>

#include "command_set.hpp"
#include "output.hpp"
#include "store.hpp"

namespace kavrolab::clidouble {
namespace {

namespace bj = boost::json;

std::vector<std::string> splitFQBN(const std::string& fqbn) {
  std::vector<std::string> parts;
  std::istringstream in(fqbn);
  for (std::string part; std::getline(in, part, ':');) {
    parts.push_back(part);
  }
  return parts;
}

// The value chosen in the FQBN's option part for `key`, or empty.
std::string chosen(const std::vector<std::string>& parts, const std::string& key) {
  if (parts.size() < 4) {
    return {};
  }
  std::istringstream in(parts[3]);
  for (std::string pair; std::getline(in, pair, ',');) {
    if (pair.starts_with(key + "=")) {
      return pair.substr(key.size() + 1);
    }
  }
  return {};
}

bj::array configOptions(const BoardEntry& board, const std::vector<std::string>& parts) {
  bj::array options;
  for (const auto& [key, label] : board.options) {
    const auto& values = board.values.at(key);
    std::string selected = chosen(parts, key);
    if (selected.empty() && !values.empty()) {
      selected = values.front().first;
    }
    bj::array list;
    for (const auto& [value, valueLabel] : values) {
      bj::object item{{"value", value}, {"value_label", valueLabel}};
      if (value == selected) {
        item["selected"] = true;
      }
      list.push_back(std::move(item));
    }
    options.push_back(bj::object{{"option", key}, {"option_label", label}, {"values", list}});
  }
  return options;
}

const InstalledPlatform* findPlatform(const std::vector<InstalledPlatform>& platforms,
                                      const std::string& vendor, const std::string& arch) {
  for (const auto& platform : platforms) {
    if (platform.vendor == vendor && platform.architecture == arch) {
      return &platform;
    }
  }
  return nullptr;
}

}  // namespace

int BoardDetails(const Context& context) {
  const std::string fqbn = context.args.Value("fqbn");
  const auto parts = splitFQBN(fqbn);
  if (parts.size() < 3) {
    WriteError(context.args, "Error getting board details: Invalid FQBN: not an FQBN: " + fqbn);
    return 1;
  }
  const auto platforms = InstalledPlatforms(context.config);
  const InstalledPlatform* platform = findPlatform(platforms, parts[0], parts[1]);
  if (platform == nullptr) {
    WriteError(context.args, "Error getting board details: Unknown FQBN: platform " + parts[0] +
                                 ":" + parts[1] + " is not installed");
    return 1;
  }
  for (const auto& board : platform->boards) {
    if (board.id != parts[2]) {
      continue;
    }
    bj::object doc{{"fqbn", fqbn}, {"name", board.name}, {"version", platform->version}};
    doc["package"] = bj::object{{"name", parts[0]}};
    doc["platform"] = bj::object{{"architecture", parts[1]}};
    if (auto options = configOptions(board, parts); !options.empty()) {
      doc["config_options"] = std::move(options);
    }
    WriteJSON(doc);
    return 0;
  }
  WriteError(context.args, "Error getting board details: Invalid FQBN: board " + parts[0] + ":" +
                               parts[1] + ":" + parts[2] + " not found");
  return 1;
}

int BoardList(const Context& context) {
  const auto* ports = context.scenario.doc.if_contains("ports");
  bj::array detected = ports != nullptr && ports->is_array() ? ports->as_array() : bj::array();
  if (context.args.JSON()) {
    WriteJSON(bj::object{{"detected_ports", detected}});
  } else if (detected.empty()) {
    Line("No boards found.");
  } else {
    for (const auto& port : detected) {
      Line(bj::serialize(port));
    }
  }
  return 0;
}

int BoardListAll(const Context& context) {
  const bool flat = ScenarioText(context, "listall_shape") == "flat";
  bj::array boards;
  for (const auto& platform : InstalledPlatforms(context.config)) {
    const std::string id = platform.vendor + ":" + platform.architecture;
    for (const auto& board : platform.boards) {
      bj::object entry{{"name", board.name}, {"fqbn", id + ":" + board.id}};
      if (flat) {
        entry["platform"] =
            bj::object{{"id", id}, {"installed", platform.version}, {"latest", platform.version}};
      } else {
        entry["platform"] = bj::object{{"metadata", bj::object{{"id", id}}},
                                       {"release", bj::object{{"name", platform.architecture},
                                                              {"version", platform.version},
                                                              {"installed", true},
                                                              {"compatible", true}}}};
      }
      boards.push_back(std::move(entry));
    }
  }
  // The real tool prints exactly "{}" when there is nothing to list.
  WriteJSON(boards.empty() ? bj::object() : bj::object{{"boards", boards}});
  return 0;
}

}  // namespace kavrolab::clidouble
