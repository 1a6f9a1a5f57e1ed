/*
 * Starts a real agent executable as a child process with a free port and a data folder inside a
 * temporary home. The constructor waits until the agent answers and has written its instance
 * record. The destructor stops it with a terminate signal. Log() reads the agent's own log file
 * from that data folder and is used to explain a failed start.
 */
#include "agent/running_agent.hpp"

#include <stdexcept>

namespace kavrolab::testing {

RunningAgent::RunningAgent(std::vector<std::string> extraArgs, AgentEnv env, std::string dataFolder)
    : dataFolder_(std::move(dataFolder)), port_(FreePort()) {
  std::vector<std::string> args = {"--no-tray", "--port", std::to_string(port_), "--data-dir",
                                   root().string()};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  // HOME and the unset variables are added to whatever the caller put in env, so every agent's
  // folders point at this fixture's temporary home.
  env.set.emplace_back("HOME", home_.path().string());
  env.unset.insert(env.unset.end(),
                   {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "KAVROLAB_AGENT_EXTRA_ORIGINS"});
  process_ = StartAgent(args, env);
  // Readiness has two stages: /favicon.ico must answer 204 within 20 seconds, and only then is
  // runtime.json polled for.
  const bool up = WaitUntil(
      [&] { return testing::Fetch(Wire::kHttp1, port_, {.path = "/favicon.ico"}).status == 204; },
      std::chrono::seconds(20));
  // The instance record is written just after the listener opens.
  const bool recorded =
      up && WaitUntil([&] { return std::filesystem::exists(root() / "runtime.json"); });
  // A failed start throws with the agent's log attached.
  if (!recorded) {
    throw std::runtime_error("the agent did not start:\n" + Log());
  }
}

RunningAgent::~RunningAgent() {
  // The agent gets up to 10 seconds to exit; its exit status and output are dropped, so a slow or
  // unclean stop does not fail the test.
  process_.Send(platform::Signal::kTerminate);
  (void)process_.Communicate(std::chrono::seconds(10));
}

std::string RunningAgent::Log() const {
  return ReadFile(root() / "logs" / "agent.log");
}

}  // namespace kavrolab::testing
