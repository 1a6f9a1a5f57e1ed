#include "support/agent_process.hpp"

#include <stdexcept>

namespace kavrolab::testing {
namespace {

platform::SpawnOptions options(const std::vector<std::string>& args, const AgentEnv& env) {
  platform::SpawnOptions spawn;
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

}  // namespace kavrolab::testing
