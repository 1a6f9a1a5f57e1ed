// Runs the real agent executable, for tests about the process: exit codes,
// what it prints, what it leaves on disk, and what it answers over HTTP.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::testing {

struct AgentEnv {
  std::vector<std::pair<std::string, std::string>> set{};
  std::vector<std::string> unset{};
  std::filesystem::path workingDirectory{};  // empty: the test's own
};

// Runs the agent to its end with the given arguments (after the program name).
platform::Completed RunAgent(const std::vector<std::string>& args, const AgentEnv& env = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Starts the agent and returns at once; the test ends it.
platform::Subprocess StartAgent(const std::vector<std::string>& args, const AgentEnv& env = {});

// Waits until an agent on `port` answers over plain HTTP; returns whether
// it did within `timeout`.
bool WaitForAgent(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A real agent process for black-box tests: its own data folder, home folder
// and free port, started headless and stopped when the fixture ends.
class RunningAgent {
 public:
  // Starts the agent and waits until it answers over plain HTTP. Its data
  // folder is `dataFolder` inside its own home folder.
  explicit RunningAgent(std::vector<std::string> extraArgs = {}, AgentEnv env = {},
                        std::string dataFolder = "data");
  ~RunningAgent();
  RunningAgent(const RunningAgent&) = delete;
  RunningAgent& operator=(const RunningAgent&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::filesystem::path root() const { return home_ / dataFolder_; }
  [[nodiscard]] std::filesystem::path home() const { return home_.path(); }
  [[nodiscard]] std::string Log() const;
  [[nodiscard]] platform::Subprocess& process() { return process_; }

  HttpResponse Fetch(Wire wire, const HttpRequest& request) const {
    return testing::Fetch(wire, port_, request);
  }

 private:
  TempDir home_;
  std::string dataFolder_;
  int port_;
  platform::Subprocess process_;
};

}  // namespace kavrolab::testing
