/*
 * Runs one command line: it parses the options and answers help, errors and the version without
 * touching the disk, then resolves the data folder, opens the log and hands off to the agent;
 * every other mode logs that it is unavailable and exits with 1.
 */
#include "app/main.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "app/agent_run.hpp"
#include "app/build_info.hpp"
#include "app/desktop.hpp"
#include "app/language.hpp"
#include "app/modes.hpp"
#include "app/options.hpp"
#include "base/layout.hpp"
#include "base/log.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "platform/file.hpp"
#include "platform/process_info.hpp"
#include "platform/signals.hpp"
#include "platform/ui_language.hpp"

namespace kavrolab::app {
namespace {

constexpr int kExitUsage = 2;

// The one-shot installer and maintenance modes are not part of this build
// yet; they say so instead of pretending to succeed.
int runUnavailableMode(Mode mode) {
  base::log::Errorf("mode %s belum tersedia di versi agent ini", ModeName(mode));
  return 1;
}

// Returns only on success: each failure ends the process through Fatal.
base::Layout prepareDataFolder(const Options& options, const Desktop& desktop) {
  auto root = base::Root(options.dataDir, platform::GetEnv);
  if (!root.ok()) {
    desktop.Fatal("Folder data agent tidak dapat ditentukan: " + root.error().Text());
  }
  auto layout = base::Resolve(*root);
  if (!layout.ok()) {
    desktop.Fatal("Folder data agent tidak dapat dibuat (" + root->string() +
                  "): " + layout.error().Text());
  }
  return std::move(layout).value();
}

}  // namespace

int Main(int argc, char** argv) {
  platform::BlockTerminationSignals();
  // Skips the program name; std::min guards against argc == 0, leaving the list empty instead of
  // starting past the end of argv.
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  const ParsedOptions parsed = ParseOptions(args);
  const std::string usage = UsageText(kServiceName);
  if (parsed.outcome == ParsedOptions::Outcome::kHelp) {
    platform::WriteStandardOutput(usage);
    return 0;
  }
  // Parse errors print the error and the usage on standard error and exit with 2.
  if (parsed.outcome == ParsedOptions::Outcome::kError) {
    platform::WriteStandardError(parsed.error + "\n" + usage);
    return kExitUsage;
  }
  const Options& options = parsed.options;
  const Desktop desktop(DetectIndonesian(platform::GetEnv, platform::UserInterfaceLanguageId()));
  const bool console = IsConsoleMode(options);
  if (console) {
    platform::AttachParentConsole();
  }
  // Checked before the data folder is resolved, so printing the version creates no folder and no
  // log.
  if (options.version) {
    platform::WriteStandardOutput(std::string(kVersion) + "\n");
    return 0;
  }

  const base::Layout layout = prepareDataFolder(options, desktop);
  // Only console modes echo the log to standard error, so a one-shot mode's unavailable message
  // reaches the terminal.
  base::log::EchoWriter echo;
  if (console) {
    echo = platform::WriteStandardError;
  }
  if (auto opened = base::log::Init(layout.Logs, echo); !opened.ok()) {
    desktop.Fatal("Log agent tidak dapat dibuka: " + opened.error().Text());
  }

  // The version case cannot come back here, since it returned above.
  const Mode mode = SelectMode(options);
  if (mode != Mode::kAgent) {
    return runUnavailableMode(mode);
  }
  AgentArgs agent;
  agent.executable = platform::ExecutablePath();
  agent.port = options.port;
  agent.owner = std::string(OwnerFor(options));
  agent.background = options.background;
  agent.parentPid = options.parentPid;
  agent.layout = layout;
  return RunAgent(agent, desktop);
}

}  // namespace kavrolab::app
