// Readers of the CLI's board and platform answers.
#include "toolchain/boards.hpp"

#include "base/last_lines.hpp"
#include "base/text.hpp"
#include "toolchain/json_fields.hpp"
#include "toolchain/manager.hpp"
#include "toolchain/platforms.hpp"
#include "toolchain/version.hpp"

namespace kavrolab::toolchain {
namespace bj = boost::json;
using json_fields::Array;
using json_fields::Flag;
using json_fields::Object;
using json_fields::Text;

namespace {

// Skips items that are not objects; each kept board takes its name and fqbn as Text reads them.
std::vector<Board> readBoards(const bj::array& list) {
  std::vector<Board> boards;
  for (const auto& item : list) {
    if (item.is_object()) {
      boards.push_back({Text(item.as_object(), "name"), Text(item.as_object(), "fqbn")});
    }
  }
  return boards;
}

// Keeps the option's values in the CLI's order, each with its own selected flag; non-object values
// are dropped.
BoardOption readOption(const bj::object& item) {
  BoardOption option{Text(item, "option"), Text(item, "option_label"), {}};
  for (const auto& value : Array(item, "values")) {
    if (value.is_object()) {
      const auto& v = value.as_object();
      option.Values.push_back({Text(v, "value"), Text(v, "value_label"), Flag(v, "selected")});
    }
  }
  return option;
}

// Address, labels, protocol and hardware ID come from the nested port object, while
// matching_boards is read from the item itself; only string-valued properties are kept.
DetectedPort readPort(const bj::object& item) {
  const bj::object& port = Object(item, "port");
  DetectedPort out;
  out.Address = Text(port, "address");
  out.Label = Text(port, "label");
  out.Protocol = Text(port, "protocol");
  out.ProtocolLabel = Text(port, "protocol_label");
  for (const auto& [key, value] : Object(port, "properties")) {
    if (value.is_string()) {
      out.Properties.emplace(std::string(key), std::string(value.as_string()));
    }
  }
  out.HardwareID = Text(port, "hardware_id");
  out.MatchingBoards = readBoards(Array(item, "matching_boards"));
  return out;
}

// The first non-empty of the candidates.
std::string firstOf(std::initializer_list<std::string> candidates) {
  // Candidates are tried in the order given, so earlier ones win; all of them have already been
  // computed by the caller.
  for (const auto& candidate : candidates) {
    if (!candidate.empty()) {
      return candidate;
    }
  }
  return {};
}

InstalledBoard readListedBoard(const bj::object& item) {
  const bj::object& platform = Object(item, "platform");
  InstalledBoard board;
  board.Name = Text(item, "name");
  board.FQBN = Text(item, "fqbn");
  // The platform ID falls back from the metadata id to the platform id to the FQBN's first two
  // parts; for esp32:esp32:esp32s3 the last gives esp32:esp32.
  board.PlatformID = firstOf(
      {Text(Object(platform, "metadata"), "id"), Text(platform, "id"), PlatformOfFQBN(board.FQBN)});
  // The release's version is preferred over the platform's installed field.
  board.PlatformVersion =
      firstOf({Text(Object(platform, "release"), "version"), Text(platform, "installed")});
  return board;
}

Platform readPlatform(const bj::object& item) {
  Platform platform;
  platform.ID = Text(item, "id");
  platform.Maintainer = Text(item, "maintainer");
  platform.Website = Text(item, "website");
  platform.InstalledVersion = Text(item, "installed_version");
  platform.LatestVersion = Text(item, "latest_version");
  platform.Deprecated = Flag(item, "deprecated");
  // A platform counts as installed exactly when the CLI reports an installed version.
  platform.Installed = !platform.InstalledVersion.empty();

  const bj::object& releases = Object(item, "releases");
  for (const auto& release : releases) {
    platform.Versions.emplace_back(release.key());
  }
  // Sorts the release keys newest first by swapping the arguments of versionLess; being stable,
  // keys it treats as equal keep the CLI's order.
  std::stable_sort(platform.Versions.begin(), platform.Versions.end(),
                   [](const std::string& a, const std::string& b) { return versionLess(b, a); });

  // Name and boards come from the installed release, or from the latest one when none is
  // installed; if that release is absent or not an object, both stay empty.
  const std::string inUse = platform.Installed ? platform.InstalledVersion : platform.LatestVersion;
  if (const auto* release = releases.if_contains(inUse); release && release->is_object()) {
    platform.Name = Text(release->as_object(), "name");
    platform.Boards = readBoards(Array(release->as_object(), "boards"));
  }
  // An update is offered only for an installed platform whose latest version is known and newer.
  platform.UpdateAvailable = platform.Installed && !platform.LatestVersion.empty() &&
                             versionLess(platform.InstalledVersion, platform.LatestVersion);
  return platform;
}

}  // namespace

bj::object BoardJSON(const Board& board) {
  bj::object out;
  out["name"] = board.Name;
  out["fqbn"] = board.FQBN;
  return out;
}

// Keeps everything before the second colon: esp32:esp32:esp32 gives esp32:esp32, a:b with no
// second colon is returned whole, and text without any colon gives an empty string.
std::string PlatformOfFQBN(std::string_view fqbn) {
  const auto first = fqbn.find(':');
  if (first == std::string_view::npos) {
    return {};
  }
  const auto second = fqbn.find(':', first + 1);
  return std::string(fqbn.substr(0, second));
}

base::Result<BoardDetails> ParseBoardDetails(std::string_view json,
                                             std::string_view requestedFQBN) {
  auto doc = json_fields::ParseObject(json);
  if (!doc.ok()) {
    return doc.error();
  }
  BoardDetails details;
  // The CLI's own fqbn wins when present, while Platform is always derived from the requested
  // FQBN.
  details.FQBN = firstOf({Text(*doc, "fqbn"), std::string(requestedFQBN)});
  details.Name = Text(*doc, "name");
  details.Version = Text(*doc, "version");
  details.Platform = PlatformOfFQBN(requestedFQBN);
  // Non-object entries are skipped.
  for (const auto& item : Array(*doc, "config_options")) {
    if (item.is_object()) {
      details.Options.push_back(readOption(item.as_object()));
    }
  }
  return details;
}

base::Result<std::vector<DetectedPort>> ParseBoardList(std::string_view json) {
  auto doc = json_fields::ParseObject(json);
  if (!doc.ok()) {
    return doc.error();
  }
  std::vector<DetectedPort> ports;
  for (const auto& item : Array(*doc, "detected_ports")) {
    if (item.is_object()) {
      ports.push_back(readPort(item.as_object()));
    }
  }
  return ports;
}

base::Result<std::vector<InstalledBoard>> ParseBoardListAll(std::string_view json) {
  auto doc = json_fields::ParseObject(json);
  if (!doc.ok()) {
    return doc.error();
  }
  std::vector<InstalledBoard> boards;
  for (const auto& item : Array(*doc, "boards")) {
    if (item.is_object()) {
      boards.push_back(readListedBoard(item.as_object()));
    }
  }
  return boards;
}

base::Result<std::vector<Platform>> ParseCoreList(std::string_view json) {
  auto doc = json_fields::ParseObject(json);
  if (!doc.ok()) {
    return doc.error();
  }
  std::vector<Platform> platforms;
  for (const auto& item : Array(*doc, "platforms")) {
    if (item.is_object()) {
      platforms.push_back(readPlatform(item.as_object()));
    }
  }
  return platforms;
}

// Matches the lowercased error text against markers of a board the installed cores do not provide,
// and turns it into the coded kCodeFQBNUnavailable error with the original's last three lines as
// detail; any other error is returned unchanged.
base::Error ClassifyDetailsError(const base::Error& error, std::string_view fqbn) {
  const std::string text = base::ToLower(error.Text());
  for (const std::string_view marker : {"not found", "platform not installed", "unknown"}) {
    if (text.find(marker) != std::string::npos) {
      return base::Error::Coded(
          std::string(kCodeFQBNUnavailable),
          "Board " + std::string(fqbn) + " belum tersedia. Pasang core-nya lewat Board Manager.",
          base::lastLines(error.Text(), 3));
    }
  }
  return error;
}

base::Result<BoardDetails> Manager::Details(const base::CancellationToken& token,
                                            std::string_view fqbn) const {
  const CLIResult run =
      Run(token, {"board", "details", "-b", std::string(fqbn), "--format", "json"});
  if (!run.status.ok()) {
    // Failures go through ClassifyDetailsError, so an unknown board reaches the caller as the
    // coded error rather than the raw CLI text.
    return ClassifyDetailsError(run.status.error(), fqbn);
  }
  return ParseBoardDetails(run.output, fqbn);
}

base::Result<std::vector<DetectedPort>> Manager::BoardList(
    const base::CancellationToken& token) const {
  // The discovery timeout bounds how long the CLI waits for ports before answering.
  const CLIResult run =
      Run(token, {"board", "list", "--discovery-timeout", "1500ms", "--format", "json"});
  if (!run.status.ok()) {
    return run.status.error();
  }
  return ParseBoardList(run.output);
}

base::Result<std::vector<InstalledBoard>> Manager::ListAll(
    const base::CancellationToken& token) const {
  const CLIResult run = Run(token, {"board", "listall", "--format", "json"});
  if (!run.status.ok()) {
    return run.status.error();
  }
  return ParseBoardListAll(run.output);
}

base::Result<std::vector<Platform>> Manager::InstalledPlatforms(
    const base::CancellationToken& token) const {
  const CLIResult run = Run(token, {"core", "list", "--format", "json"});
  if (!run.status.ok()) {
    return run.status.error();
  }
  return ParseCoreList(run.output);
}

// Any failure to list platforms gives an empty string, the same answer as a platform that is not
// installed; the first platform with exactly that ID decides.
std::string Manager::PlatformInstalled(const base::CancellationToken& token,
                                       std::string_view id) const {
  auto platforms = InstalledPlatforms(token);
  if (!platforms.ok()) {
    return {};
  }
  for (const auto& platform : *platforms) {
    if (platform.ID == id) {
      return platform.InstalledVersion;
    }
  }
  return {};
}

// Resolved from the manager's layout without running the CLI.
std::filesystem::path Manager::PlatformDir(std::string_view id) const {
  return toolchain::PlatformDir(layout_, id);
}

// Asks the disk through the manager's layout rather than the CLI.
std::vector<std::string> Manager::InstalledVersionsOnDisk(std::string_view id) const {
  return toolchain::InstalledVersionsOnDisk(layout_, id);
}

}  // namespace kavrolab::toolchain
