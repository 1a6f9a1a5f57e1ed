// A real agent process for black-box tests: its own data folder, home folder
// and free port, started headless and stopped when the fixture ends.
#pragma once

#include <string>
#include <vector>

#include "platform/subprocess.hpp"
#include "support/agent_process.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::testing {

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

  HttpResponse Fetch(Wire wire, HttpRequest request) const {
    return testing::Fetch(wire, port_, request);
  }

 private:
  TempDir home_;
  std::string dataFolder_;
  int port_;
  platform::Subprocess process_;
};

}  // namespace kavrolab::testing
