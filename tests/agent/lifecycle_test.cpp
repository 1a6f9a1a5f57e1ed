// Starting, stopping and restarting the real agent in the ways a user, an
// installer or a launcher does.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "platform/process_info.hpp"
#include "support/agent_process.hpp"
#include "support/file_server.hpp"

namespace kavrolab {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AgentEnv;
using testing::ReadFile;
using testing::RunningAgent;
using testing::WaitUntil;
using testing::Wire;

// Occurrences may overlap, because each search resumes one byte after the last match.
int countOf(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// The quit route accepts the whole contents of control.token in the data folder as the control
// header.
std::string controlToken(const RunningAgent& agent) {
  return ReadFile(agent.root() / "control.token");
}

testing::HttpResponse quit(const RunningAgent& agent) {
  return agent.Fetch(Wire::kHttp1,
                     {.method = "POST",
                      .path = "/v1/agent/quit",
                      .headers = {{"X-KavroLab-Local-Control", controlToken(agent)}}});
}

TEST(LifecycleTest, QuitRequestStopsAndRemovesTheRecord) {
  RunningAgent agent;
  // runtime.json names the pid and port of the running agent, and a start without --parent-pid
  // records the owner as headless.
  const auto record = boost::json::parse(ReadFile(agent.root() / "runtime.json")).as_object();
  EXPECT_EQ(record.at("pid").as_int64(), agent.process().pid());
  EXPECT_EQ(record.at("port").as_int64(), agent.port());
  EXPECT_EQ(record.at("owner").as_string(), "headless");
  // The CLI configuration is written at start-up, naming the data folder.
  EXPECT_NE(ReadFile(agent.root() / "arduino" / "arduino-cli.yaml").find(agent.root().string()),
            std::string::npos);

  const auto answer = quit(agent);
  EXPECT_EQ(answer.status, 200) << answer.body;
  const auto status = agent.process().WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  // A quit through the API removes the record and logs its reason exactly once.
  EXPECT_FALSE(fs::exists(agent.root() / "runtime.json"));
  EXPECT_EQ(countOf(agent.Log(), "INFO  berhenti: diminta lewat API\n"), 1) << agent.Log();
}

TEST(LifecycleTest, ARecordRewrittenByANewerAgentSurvivesTheStop) {
  RunningAgent agent;
  const fs::path record = agent.root() / "runtime.json";
  std::string text = ReadFile(record);
  const std::string pid = "\"pid\": " + std::to_string(agent.process().pid());
  // The pid must appear in the record with exactly this spacing. Otherwise find gives npos and
  // replace throws.
  text.replace(text.find(pid), pid.size(), "\"pid\": 999999");
  testing::WriteFile(record, text);
  agent.process().Send(platform::Signal::kTerminate);
  ASSERT_TRUE(agent.process().WaitFor(10s).has_value());
  // A record whose pid is not the stopping agent's own is left byte for byte as it was.
  EXPECT_EQ(ReadFile(record), text);
}

TEST(LifecycleTest, SimultaneousTriggersStopExactlyOnce) {
  platform::SpawnOptions sleeper;
  // The sleeping process stands in for the launcher whose pid the agent watches.
  sleeper.argv = {"sleep", "30"};
  std::error_code ec;
  auto parent = platform::Subprocess::Spawn(sleeper, ec);
  ASSERT_FALSE(ec);
  RunningAgent agent({"--parent-pid", std::to_string(parent.pid())});
  const std::string token = controlToken(agent);
  // Three stop triggers race each other: the API quit on another thread, SIGTERM, and the parent's
  // death. The log must still hold exactly one stop line.
  std::jthread quitter([&] { (void)quit(agent); });
  agent.process().Send(platform::Signal::kTerminate);
  parent.Send(platform::Signal::kKill);
  (void)parent.WaitFor(5s);
  quitter.join();
  const auto status = agent.process().WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(countOf(agent.Log(), " berhenti: "), 1) << agent.Log();
}

TEST(LifecycleTest, ADeadParentStopsTheAgentAtOnce) {
  platform::SpawnOptions shortLived;
  // true exits at once. After it is reaped, its pid names a process that has already ended, so the
  // agent starts with a dead parent.
  shortLived.argv = {"true"};
  std::error_code ec;
  auto parent = platform::Subprocess::Spawn(shortLived, ec);
  ASSERT_FALSE(ec);
  const int pid = parent.pid();
  ASSERT_TRUE(parent.WaitFor(5s).has_value());  // ended and reaped

  testing::TempDir tmp;
  const fs::path root = tmp / "data";
  const auto done = testing::RunAgent({"--port", std::to_string(testing::FreePort()), "--data-dir",
                                       root.string(), "--parent-pid", std::to_string(pid)},
                                      AgentEnv{.set = {{"HOME", tmp.path().string()}}}, 20s);
  EXPECT_EQ(done.status.code, 0);
  const std::string log = ReadFile(root / "logs" / "agent.log");
  EXPECT_NE(log.find("owner=browser"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO  berhenti: proses induk berhenti\n"), std::string::npos) << log;
}

TEST(LifecycleTest, AfterAKillANewAgentStartsOverTheStaleRecord) {
  testing::TempDir tmp;
  const fs::path root = tmp / "data";
  const int port = testing::FreePort();
  const std::vector<std::string> args = {"--no-tray", "--port", std::to_string(port), "--data-dir",
                                         root.string()};
  const AgentEnv env{.set = {{"HOME", tmp.path().string()}}};
  // Gives -1 whenever ReadFile returns empty text, so WaitUntil keeps polling until the record
  // holds the expected pid.
  const auto recordPid = [&] {
    const std::string text = ReadFile(root / "runtime.json");
    return text.empty() ? -1 : boost::json::parse(text).at("pid").as_int64();
  };
  auto first = testing::StartAgent(args, env);
  ASSERT_TRUE(WaitUntil([&] { return recordPid() == first.pid(); }, 20s));
  first.Send(platform::Signal::kKill);
  ASSERT_TRUE(first.WaitFor(5s).has_value());
  // SIGKILL leaves no chance to clean up, so the record stays behind. The second agent, given the
  // same arguments, must take it over and serve.
  EXPECT_TRUE(fs::exists(root / "runtime.json")) << "a killed agent leaves its record";

  auto second = testing::StartAgent(args, env);
  ASSERT_TRUE(WaitUntil([&] { return recordPid() == second.pid(); }, 20s));
  EXPECT_EQ(testing::Fetch(Wire::kHttp2, port, {.path = "/favicon.ico"}).status, 204);
  second.Send(platform::Signal::kTerminate);
  EXPECT_EQ(second.WaitFor(10s)->code, 0);
  EXPECT_FALSE(fs::exists(root / "runtime.json"));
}

TEST(LifecycleTest, APortHeldByAnotherProgramEndsWithCodeFour) {
  // Another program on the agent's port, answering the agent's probe with "{}".
  testing::FileServer foreign;
  // The raw reply answers the status probe with "{}", so the port looks taken by another program
  // rather than by an agent. The start then ends with 4 and writes no record.
  foreign.PutRaw("/v1/status",
                 "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                 "Connection: close\r\n\r\n{}");
  testing::TempDir tmp;
  for (const bool withParent : {false, true}) {
    const fs::path root = tmp / (withParent ? "with-parent" : "plain");
    std::vector<std::string> args = {"--no-tray",  "--background",
                                     "--port",     std::to_string(foreign.Port()),
                                     "--data-dir", root.string()};
    if (withParent) {
      args.insert(args.end(), {"--parent-pid", std::to_string(platform::CurrentProcessId())});
    }
    const auto done = testing::RunAgent(args, AgentEnv{.set = {{"HOME", tmp.path().string()}}});
    EXPECT_EQ(done.status.code, 4);
    const std::string log = ReadFile(root / "logs" / "agent.log");
    EXPECT_NE(log.find("ERROR port " + std::to_string(foreign.Port()) +
                       " dipakai program lain: port sudah dipakai: "),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(root / "runtime.json"));
    // The warning reaches the user even in the background, but not when a
    // launcher started the agent.
    EXPECT_EQ(done.err.find("Port " + std::to_string(foreign.Port()) + " ") != std::string::npos,
              !withParent)
        << done.err;
  }
}

TEST(LifecycleTest, ASecondAgentOnTheSamePortLeavesTheFirstRunning) {
  RunningAgent first;
  const std::string record = ReadFile(first.root() / "runtime.json");
  const std::string notice =
      "INFO  agent lain sudah berjalan di port " + std::to_string(first.port()) + " (";
  struct Case {
    std::vector<std::string> extra;
    int code;
  };
  // In the background a second start is a quiet success; a visible start
  // without a tray says so through its exit code instead of a dialog.
  for (const auto& [extra, code] : {Case{{"--background"}, 0}, Case{{}, 3}}) {
    std::vector<std::string> args = {"--no-tray", "--port", std::to_string(first.port()),
                                     "--data-dir", first.root().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Counting first lets each case check for exactly one new notice in that log.
    const std::size_t before = countOf(first.Log(), notice);
    const auto done =
        testing::RunAgent(args, AgentEnv{.set = {{"HOME", first.home().string()}},
                                         .unset = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME"}});
    EXPECT_EQ(done.status.code, code) << done.err;
    EXPECT_EQ(countOf(first.Log(), notice), before + 1) << first.Log();
    // The second start prints no text carrying the product's name on standard error.
    EXPECT_EQ(done.err.find("Kavro Lab Local Agent"), std::string::npos) << done.err;
  }
  EXPECT_EQ(ReadFile(first.root() / "runtime.json"), record);
  EXPECT_EQ(first.Fetch(Wire::kHttp1, {.path = "/favicon.ico"}).status, 204);
  EXPECT_EQ(countOf(first.Log(), "ERROR"), 0) << first.Log();
}

}  // namespace
}  // namespace kavrolab
