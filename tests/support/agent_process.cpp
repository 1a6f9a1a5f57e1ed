/*
 * Launches the agent executable at KAVROLAB_AGENT_PATH for black-box tests, either waiting for it
 * to finish or leaving it running. Both paths share one option builder that prepends the program
 * path and strips the display variables. RunningAgent adds a temporary home, a free port and a
 * data folder, waits until the agent answers and writes runtime.json, and terminates it on
 * destruction.
 */
#include "support/agent_process.hpp"

#include <stdexcept>

namespace kavrolab::testing {
namespace {

platform::SpawnOptions options(const std::vector<std::string>& args, const AgentEnv& env) {
  platform::SpawnOptions spawn;
  // The executable path is argv[0], and the caller's arguments follow it.
  spawn.argv.push_back(KAVROLAB_AGENT_PATH);
  spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
  spawn.setEnv = env.set;
  spawn.unsetEnv = env.unset;
  spawn.workingDirectory = env.workingDirectory;
  // No dialog may pop up from a test, whatever the developer's desktop.
  spawn.unsetEnv.push_back("DISPLAY");
  spawn.unsetEnv.push_back("WAYLAND_DISPLAY");
  return spawn;
}

}  // namespace

// Only a failure to launch throws; the message carries the system error text.
platform::Completed RunAgent(const std::vector<std::string>& args, const AgentEnv& env,
                             std::chrono::milliseconds timeout) {
  std::error_code ec;
  auto done = platform::RunToCompletion(options(args, env), timeout, ec);
  if (ec) {
    throw std::runtime_error("cannot start the agent: " + ec.message());
  }
  return done;
}

platform::Subprocess StartAgent(const std::vector<std::string>& args, const AgentEnv& env) {
  std::error_code ec;
  auto child = platform::Subprocess::Spawn(options(args, env), ec);
  if (ec) {
    throw std::runtime_error("cannot start the agent: " + ec.message());
  }
  return child;
}

bool WaitForAgent(int port, std::chrono::milliseconds timeout) {
  // Readiness is probed with /favicon.ico and counts only once the answer is a 204.
  return WaitUntil(
      [&] { return Fetch(Wire::kHttp1, port, {.path = "/favicon.ico"}).status == 204; }, timeout);
}

// `home_` and `dataFolder_` are constructed before the body runs, so `root()` can go into the
// arguments, and `port_` is picked before the agent starts.
RunningAgent::RunningAgent(std::vector<std::string> extraArgs, AgentEnv env, std::string dataFolder)
    : dataFolder_(std::move(dataFolder)), port_(FreePort()) {
  std::vector<std::string> args = {"--no-tray", "--port", std::to_string(port_), "--data-dir",
                                   root().string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  env.set.emplace_back("HOME", home_.path().string());
  // These variables are removed so that values inherited from the test's environment do not reach
  // the agent.
  env.unset.insert(env.unset.end(),
                   {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "KAVROLAB_AGENT_EXTRA_ORIGINS"});
  process_ = StartAgent(args, env);
  // The instance record is written just after the listener opens.
  const bool recorded = WaitForAgent(port_) &&
                        WaitUntil([&] { return std::filesystem::exists(root() / "runtime.json"); });
  // A start failure throws with the agent's log, since the process may already have written why it
  // failed.
  if (!recorded) {
    throw std::runtime_error("the agent did not start:\n" + Log());
  }
}

// Asks the agent to terminate, then waits up to ten seconds for it to exit.
RunningAgent::~RunningAgent() {
  process_.Send(platform::Signal::kTerminate);
  (void)process_.Communicate(std::chrono::seconds(10));
}

std::string RunningAgent::Log() const {
  return ReadFile(root() / "logs" / "agent.log");
}

}  // namespace kavrolab::testing
