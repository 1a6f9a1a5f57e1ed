/*
 * Tests for running the CLI through `Manager`, and for the lower-level `RunCaptured` and
 * `RunStreamed`, against scenario files that script what the CLI writes, how it exits and what it
 * records. `Run` captures output and passes the config file and a fixed environment. `Stream`
 * merges stdout and stderr into lines for a callback and keeps a capped copy of the text. The
 * tests cover error text built from the last lines, cancellation and deadlines that end a whole
 * process group, the delay before held-open pipes are closed, concurrent streams, and start
 * failures. `InstallLock` lets exclusive holders wait for shared ones while keeping later shared
 * holders out.
 */
#include "toolchain/runner.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/json.hpp"
#include "platform/process_group.hpp"
#include "platform/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"
#include "toolchain/config.hpp"
#include "toolchain/manager.hpp"

namespace kavrolab::toolchain {
namespace {

using settings::ToolchainSettings;

using namespace std::chrono_literals;
using cli_double::Quoted;
using kavrolab::testing::ReadFile;
using kavrolab::testing::WaitUntil;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// The scenario's spawn step writes the process id to this file as a decimal number.
int readPid(const std::filesystem::path& file) {
  return std::stoi(ReadFile(file));
}

ToolchainSettings withURLs(std::vector<std::string> urls) {
  ToolchainSettings settings;
  settings.AdditionalURLs = std::move(urls);
  return settings;
}

// `pipeCloseDelay` is how long a run waits, after the CLI exits, for output pipes that something
// else still holds open.
ManagerOptions withDelay(std::chrono::milliseconds delay) {
  ManagerOptions options;
  options.pipeCloseDelay = delay;
  return options;
}

// Calls the CLI program directly, with no config file or fixed environment added, so `env` is
// exactly what the test passes.
Invocation doubleRun(std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env) {
  Invocation invocation;
  invocation.program = cli_double::kDoublePath;
  invocation.args = std::move(args);
  invocation.env = std::move(env);
  return invocation;
}

Invocation programRun(const std::filesystem::path& program) {
  Invocation invocation;
  invocation.program = program;
  return invocation;
}

class ManagerTest : public ::testing::Test {
 protected:
  // Every test gets an installed executable and a config file written from empty settings before
  // any `Manager` runs.
  ManagerTest() {
    folder_.Install();
    const base::Layout& layout = folder_.layout();
    EXPECT_TRUE(writeConfigFile(layout.CLIConfig(), configText({}, layout, std::nullopt)).ok());
  }

  // Streams `args` and collects the delivered lines.
  CLIResult stream(const Manager& manager, const std::vector<std::string>& args, Lines& lines,
                   const base::CancellationToken& token = {}) {
    return manager.Stream(
        token, [&lines](std::string_view line) { lines.emplace_back(line); }, args);
  }

  cli_double::CLIDoubleFolder folder_;
};

TEST_F(ManagerTest, RunGivesTheConfigurationAndTheFixedEnvironment) {
  // The scenario records the argv and the three named variables of each call.
  folder_.Scenario(R"({"record": )" + Quoted(folder_.recordPath()) +
                   R"(, "record_env": ["ARDUINO_UPDATER_ENABLE_NOTIFICATION",
                      "ARDUINO_LOCALE", "NO_COLOR"]})");
  // The apostrophe in the URL must survive the config file unchanged, as the dump below shows.
  Manager manager(folder_.layout(), withURLs({"https://x/it's.json"}));
  ASSERT_TRUE(manager.WriteConfig().ok());

  const CLIResult run = manager.Run({}, {"config", "dump", "--format", "json"});

  ASSERT_TRUE(run.status.ok()) << run.status.error().Text();
  const auto config = boost::json::parse(run.output).at("config");
  EXPECT_EQ(config.at("directories").at("data").as_string(), folder_.layout().Data.string());
  EXPECT_EQ(config.at("directories").at("user").as_string(), folder_.layout().User.string());
  EXPECT_EQ(config.at("board_manager").at("additional_urls"),
            boost::json::parse(R"(["https://x/it's.json"])"));
  const auto recorded = folder_.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  // `Run` puts "--config-file" and the config path before the caller's arguments.
  EXPECT_EQ(recorded[0].at("args"),
            boost::json::parse(R"(["--config-file", )" + Quoted(manager.configPath()) +
                               R"(, "config", "dump", "--format", "json"])"));
  EXPECT_EQ(recorded[0].at("env"),
            boost::json::parse(R"({"ARDUINO_UPDATER_ENABLE_NOTIFICATION": "false",
                                   "ARDUINO_LOCALE": "en", "NO_COLOR": "1"})"));
}

// `CLI()` runs "version --format json" and reports installed only when the JSON carries a string
// version. `Path` is the CLI path even when the probe fails.
TEST_F(ManagerTest, VersionProbe) {
  const std::string record = R"("record": )" + Quoted(folder_.recordPath()) +
                             R"(, "record_env": ["NO_COLOR", "ARDUINO_LOCALE"])";
  struct Case {
    std::string name;
    std::string scenario;
    CLIStatus want;
  };
  const std::string path = folder_.layout().CLIBinary().string();
  const std::vector<Case> cases = {
      {"installed", R"({"version": "9.8.7", )" + record + "}", {true, "9.8.7", path}},
      {"no JSON",
       R"({"rules": [{"command": "version", "steps": [{"write": "arduino-cli 1.0\n"}]}]})",
       {false, "", path}},
      {"no version in JSON",
       R"({"rules": [{"command": "version", "steps": [{"write": "{\"Version\": 1}"}]}]})",
       {false, "", path}},
      {"failing", R"({"rules": [{"command": "version", "exit": 1}]})", {false, "", path}},
  };
  Manager manager(folder_.layout(), ToolchainSettings{});
  for (const auto& c : cases) {
    folder_.Scenario(c.scenario);
    const CLIStatus got = manager.CLI({});
    EXPECT_EQ(got.Installed, c.want.Installed) << c.name;
    EXPECT_EQ(got.Version, c.want.Version) << c.name;
    EXPECT_EQ(got.Path, c.want.Path) << c.name;
  }
  // The probe runs without the configuration and the fixed entries.
  const auto recorded = folder_.Recorded();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].at("args"), boost::json::parse(R"(["version", "--format", "json"])"));
  // The locale variable is unset here, which shows the fixed environment is not passed to the
  // probe.
  EXPECT_TRUE(recorded[0].at("env").at("ARDUINO_LOCALE").is_null());
  EXPECT_EQ(base::json::Serialize(CLIStatusJSON({true, "9.8.7", "/x"})),
            R"({"installed":true,"version":"9.8.7","path":"/x"})");
  // An empty status serializes as just "installed": false, without version or path.
  EXPECT_EQ(base::json::Serialize(CLIStatusJSON({})), R"({"installed":false})");
}

// Without the executable, `CLI()` reports nothing installed and an empty path. `Run` and `Stream`
// fail with TOOLCHAIN_MISSING without starting anything.
TEST(ManagerMissingTest, WithoutTheExecutableNothingRuns) {
  cli_double::CLIDoubleFolder folder;
  Manager manager(folder.layout(), ToolchainSettings{});
  const CLIStatus status = manager.CLI({});
  EXPECT_FALSE(status.Installed);
  EXPECT_TRUE(status.Path.empty());
  EXPECT_TRUE(status.Version.empty());
  for (const CLIResult& run :
       {manager.Run({}, {"core", "list"}), manager.Stream({}, {}, {"lib"})}) {
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error().code(), "TOOLCHAIN_MISSING");
    EXPECT_EQ(run.status.error().Text(), "Arduino CLI belum terpasang.");
  }
}

TEST_F(ManagerTest, RunFailureNamesTheCommandAndTheLastLines) {
  std::string twenty;
  for (int i = 1; i <= 20; ++i) {
    // The "\\n" becomes a JSON escape, so the CLI writes twenty real lines.
    twenty += "line " + std::to_string(i) + "\\n";
  }
  folder_.Scenario(R"({"rules": [
      {"command": "lib list", "steps": [{"write": "listed\n"},
          {"write": "\n  Error: one\ntwo  \n\n", "to": "stderr"}], "exit": 1},
      {"command": "core list", "steps": [{"write": ")" +
                   twenty + R"("}], "exit": 4}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});

  const CLIResult withStderr = manager.Run({}, {"lib", "list", "--all"});
  ASSERT_FALSE(withStderr.status.ok());
  // The failure names "arduino-cli" and the arguments, then the exit status, then stderr trimmed
  // of surrounding blank space and empty lines.
  EXPECT_EQ(withStderr.status.error().Text(),
            "arduino-cli lib list --all: exit status 1: Error: one\ntwo");
  // `output` still holds stdout, and stderr is not mixed into it.
  EXPECT_EQ(withStderr.output, "listed\n");

  const CLIResult stdoutOnly = manager.Run({}, {"core", "list"});
  ASSERT_FALSE(stdoutOnly.status.ok());
  std::string last12;
  for (int i = 9; i <= 20; ++i) {
    last12 += (i > 9 ? "\n" : "") + std::string("line ") + std::to_string(i);
  }
  EXPECT_EQ(stdoutOnly.status.error().Text(), "arduino-cli core list: exit status 4: " + last12);
}

TEST_F(ManagerTest, StreamMergesBothStreamsAndSplitsProgressRedraws) {
  folder_.Scenario(R"({"rules": [{"command": "upload", "steps": [
      {"write": "Connecting....\n"}, {"write": "err line\n", "to": "stderr"},
      {"write": "10%\r20%\r30%\n"}, {"write": "a\r\nb"}], "exit": 2}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});
  Lines lines;

  const CLIResult run = stream(manager, {"upload", "--port", "/dev/ttyUSB0"}, lines);

  // Lines keep the order in which they were written across both streams. Each carriage return
  // splits a line, and the final "b" arrives even without a terminator.
  EXPECT_EQ(lines, (Lines{"Connecting....", "err line", "10%", "20%", "30%", "a", "b"}));
  // The captured text is each delivered line followed by "\n". A streamed failure is only "exit
  // status 2", without the command name.
  EXPECT_EQ(run.output, "Connecting....\nerr line\n10%\n20%\n30%\na\nb\n");
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().Text(), "exit status 2");
}

TEST_F(ManagerTest, TheCaptureStopsAtFourMebibytesWhileEveryLineIsDelivered) {
  // 52,429 lines of 100 bytes: just over 5 MiB.
  folder_.Scenario(R"({"rules": [{"command": "compile", "steps": [
      {"write": ")" +
                   std::string(99, 'c') + R"(\n", "repeat": 52429}]}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});
  std::size_t delivered = 0;

  const CLIResult run = manager.Stream(
      {}, [&](std::string_view line) { delivered += line.size() == 99 ? 1 : 0; }, {"compile"});

  ASSERT_TRUE(run.status.ok()) << run.status.error().Text();
  // Only the 99-byte lines are counted, so all 52,429 reached the callback despite the cap on
  // captured text.
  EXPECT_EQ(delivered, 52429u);
  // Lines are added while the text is shorter than 4 MiB, so the last one
  // added crosses the mark and stays whole.
  EXPECT_EQ(run.output.size(), 4'194'400u);
}

TEST_F(ManagerTest, AnOverlongLineEndsDeliveryButTheCommandRunsToItsEnd) {
  // The 2 MiB line of x's is over the scanner's limit, and about 4 MB of lines follow it.
  folder_.Scenario(R"({"rules": [{"command": "compile", "steps": [
      {"write": "first\n"}, {"fill": 2097152, "char": "x"}, {"write": "\nafter\n"},
      {"write": ")" +
                   std::string(1000, 'y') + R"(\n", "repeat": 4000}], "exit": 3}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});
  Lines lines;

  const CLIResult run = stream(manager, {"compile"}, lines);

  // Delivery and capture both stop at the over-long line, so "after" and every later line are
  // missing.
  EXPECT_EQ(lines, Lines{"first"});
  EXPECT_EQ(run.output, "first\n");
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().Text(), "exit status 3");  // not killed: the pipe was drained
}

TEST_F(ManagerTest, CancellingAHangingRunKillsItsWholeGroupWithinASecond) {
  // The CLI spawns a sleeping grandchild that writes its id here, then writes one line and hangs.
  const auto grandchild = folder_.path("grandchild.pid");
  folder_.Scenario(R"({"record": )" + Quoted(folder_.recordPath()) + R"(, "rules": [
      {"command": "core install", "steps": [
          {"spawn": {"sleep_ms": 60000, "pid_file": )" +
                   Quoted(grandchild) + R"(}},
          {"write": "Downloading packages...\n"}, {"hang": true}]}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});
  base::CancellationSource source;
  std::promise<void> started;
  auto result = std::async(std::launch::async, [&] {
    bool once = false;
    return manager.Stream(source.Token(),
                          [&](std::string_view) {
                            // Sets the promise only on the first line, so the test waits until the
                            // CLI has surely started and recorded its process id.
                            if (!std::exchange(once, true)) {
                              started.set_value();
                            }
                          },
                          {"core", "install", "--skip-post-install", "--", "esp32:esp32"});
  });
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  const int cliPid = static_cast<int>(folder_.Recorded().at(0).at("pid").as_int64());
  const int sleeperPid = readPid(grandchild);
  ASSERT_TRUE(platform::ProcessRunning(sleeperPid));

  const auto cancelled = Clock::now();
  source.Cancel();
  ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
  // The run must return within one second of `Cancel`, even though the CLI would hang forever.
  EXPECT_LT(Clock::now() - cancelled, 1s);
  const CLIResult run = result.get();
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().Text(), "cancelled");
  EXPECT_EQ(run.output, "Downloading packages...\n");
  // The group's supervisor reaps them just after the run returns.
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessRunning(sleeperPid); }, 1s));
  EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessRunning(cliPid); }, 1s));
}

TEST_F(ManagerTest, ATimeOutEndsRunAndStreamWithTheTokensError) {
  folder_.Scenario(R"({"rules": [{"command": "board list", "steps": [{"hang": true}]}]})");
  Manager manager(folder_.layout(), ToolchainSettings{});
  // A source made with a 200 ms limit ends both `Run` and `Stream` with "deadline exceeded" while
  // the CLI hangs.
  const base::CancellationSource shortRun({}, 200ms);
  const CLIResult run = manager.Run(shortRun.Token(), {"board", "list"});
  ASSERT_FALSE(run.status.ok());
  EXPECT_EQ(run.status.error().Text(), "deadline exceeded");

  const base::CancellationSource shortStream({}, 200ms);
  Lines lines;
  const CLIResult streamed = stream(manager, {"board", "list"}, lines, shortStream.Token());
  ASSERT_FALSE(streamed.status.ok());
  EXPECT_EQ(streamed.status.error().Text(), "deadline exceeded");
}

// Something the CLI started keeps the output open after the CLI exits: the
// call still ends once the pipe-close delay has passed.
TEST_F(ManagerTest, OutputHeldOpenAfterTheExitIsClosedAfterTheDelay) {
  struct Case {
    std::string name;
    bool newSession;
    bool streamed;
  };
  // The third case moves the sleeper into its own session, outside the CLI's process group.
  const std::vector<Case> cases = {
      {"stream, child in the group", false, true},
      {"run, child in the group", false, false},
      {"stream, child left the group", true, true},
  };
  Manager manager(folder_.layout(), ToolchainSettings{}, withDelay(300ms));
  for (const auto& c : cases) {
    const auto holderFile = folder_.path("holder.pid");
    // Removes the previous case's file, so `readPid` reads this case's holder.
    std::filesystem::remove(holderFile);
    folder_.Scenario(R"({"rules": [{"command": "lib install", "steps": [
        {"write": "Installed Servo@1.2.2\n"},
        {"spawn": {"sleep_ms": )" +
                     std::string(c.newSession ? "2000" : "60000") + R"(, "new_session": )" +
                     (c.newSession ? "true" : "false") + R"(, "pid_file": )" + Quoted(holderFile) +
                     R"(}}]}]})");
    const auto started = Clock::now();
    Lines lines;
    const CLIResult run = c.streamed ? stream(manager, {"lib", "install", "--", "Servo"}, lines)
                                     : manager.Run({}, {"lib", "install", "--", "Servo"});
    const auto took = Clock::now() - started;

    EXPECT_TRUE(run.status.ok()) << c.name;
    EXPECT_EQ(run.output, "Installed Servo@1.2.2\n") << c.name;
    // The call lasts at least the 300 ms delay, but well under the 2 s that the session-leaving
    // sleeper holds the pipe open.
    EXPECT_GE(took, 300ms) << c.name;
    EXPECT_LT(took, 2s) << c.name;
    // Only a holder inside the group is expected to end after the run.
    if (!c.newSession) {
      EXPECT_TRUE(WaitUntil([&] { return !platform::ProcessRunning(readPid(holderFile)); }, 1s))
          << c.name;
    }
  }
}

// Four streams run at once, each with a tag that the scenario matches to its own rule. Each
// callback must see all 20,000 of its own lines, none lost or taken from another run.
TEST_F(ManagerTest, ConcurrentStreamsKeepTheirOwnOutput) {
  std::string rules;
  for (int i = 0; i < 4; ++i) {
    rules += std::string(i > 0 ? "," : "") + R"({"args_contain": "tag-)" + std::to_string(i) +
             R"(", "steps": [{"write": "tag-)" + std::to_string(i) + R"(\n", "repeat": 20000}]})";
  }
  folder_.Scenario(R"({"rules": [)" + rules + "]}");
  Manager manager(folder_.layout(), ToolchainSettings{});
  std::vector<std::future<std::pair<std::size_t, CLIResult>>> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back(std::async(std::launch::async, [&manager, i] {
      const std::string tag = "tag-" + std::to_string(i);
      std::size_t own = 0;
      CLIResult run = manager.Stream({}, [&](std::string_view line) { own += line == tag ? 1 : 0; },
                                     {"compile", tag});
      return std::make_pair(own, std::move(run));
    }));
  }
  for (auto& run : runs) {
    const auto [own, result] = run.get();
    EXPECT_TRUE(result.status.ok());
    EXPECT_EQ(own, 20000u);
  }
}

// Start failures read "fork/exec", the path and the system error. The script file was written
// without execute permission, and the other path does not exist.
TEST(RunnerTest, AProgramThatCannotStartGivesTheStartError) {
  kavrolab::testing::TempDir tmp;
  kavrolab::testing::WriteFile(tmp / "not-executable", "#!/bin/sh\n");
  const StreamedRun notExecutable = RunStreamed({}, programRun(tmp / "not-executable"), nullptr);
  ASSERT_FALSE(notExecutable.status.ok());
  EXPECT_EQ(notExecutable.status.error().Text(),
            "fork/exec " + (tmp / "not-executable").string() + ": permission denied");
  const CapturedRun missing = RunCaptured({}, programRun(tmp / "missing"));
  ASSERT_FALSE(missing.status.ok());
  EXPECT_EQ(missing.status.error().Text(),
            "fork/exec " + (tmp / "missing").string() + ": no such file or directory");
}

TEST(RunnerTest, LaterEnvironmentEntriesWinAndTheProgramGetsNoOtherStdin) {
  kavrolab::testing::TempDir tmp;
  kavrolab::testing::WriteFile(tmp / "scenario.json",
                               R"({"record": )" + Quoted(tmp / "calls.jsonl") +
                                   R"(, "record_env": ["KAVROLAB_RUNNER_TEST"]})");
  // The same variable is given twice, and the recorded call shows the later value, "second".
  const Invocation invocation =
      doubleRun({"version"}, {{"KAVROLAB_CLI_DOUBLE_SCENARIO", (tmp / "scenario.json").string()},
                              {"KAVROLAB_RUNNER_TEST", "first"},
                              {"KAVROLAB_RUNNER_TEST", "second"}});
  const CapturedRun run = RunCaptured({}, invocation);
  ASSERT_TRUE(run.status.ok()) << run.status.error().Text();
  EXPECT_TRUE(run.out.starts_with("arduino-cli  Version: "));
  EXPECT_NE(ReadFile(tmp / "calls.jsonl").find(R"("KAVROLAB_RUNNER_TEST":"second")"),
            std::string::npos);
}

TEST(RunnerTest, AnExceptionFromTheCallbackReachesTheCallerAfterTheRun) {
  kavrolab::testing::TempDir tmp;
  kavrolab::testing::WriteFile(
      tmp / "scenario.json",
      R"({"rules": [{"command": "*", "steps": [{"write": "x\n", "repeat": 100000}]}]})");
  const Invocation invocation =
      doubleRun({"compile"}, {{"KAVROLAB_CLI_DOUBLE_SCENARIO", (tmp / "scenario.json").string()}});
  int calls = 0;
  EXPECT_THROW(
      {
        [[maybe_unused]] auto run = RunStreamed({}, invocation, [&](std::string_view) {
          ++calls;
          throw std::runtime_error("callback failed");
        });
      },
      std::runtime_error);
  EXPECT_EQ(calls, 1);
}

// The helper stands in for the agent: it streams a CLI run that starts a
// sleeping grandchild and hangs. Killing the helper with SIGKILL must end
// both the CLI and the grandchild.
TEST(ProcessGroupTest, NothingOutlivesAKilledAgent) {
  kavrolab::testing::TempDir tmp;
  const auto grandchild = tmp / "grandchild.pid";
  kavrolab::testing::WriteFile(tmp / "scenario.json", R"({"record": )" +
                                                          Quoted(tmp / "calls.jsonl") +
                                                          R"(, "rules": [{"command": "*", "steps": [
          {"spawn": {"sleep_ms": 60000, "pid_file": )" + Quoted(grandchild) +
                                                          R"(}},
          {"hang": true}]}]})");
  platform::SpawnOptions options;
  // The agent program gets the CLI path as its only argument and inherits the scenario through the
  // environment. Its own output is not captured.
  options.argv = {KAVROLAB_RUNNER_AGENT_PATH, cli_double::kDoublePath.string()};
  options.setEnv = {{"KAVROLAB_CLI_DOUBLE_SCENARIO", (tmp / "scenario.json").string()}};
  options.captureOutput = false;
  std::error_code ec;
  platform::Subprocess agent = platform::Subprocess::Spawn(options, ec);
  ASSERT_FALSE(ec) << ec.message();
  // The pid file appears only after the CLI has started and spawned the grandchild.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(grandchild); }));
  const int sleeperPid = readPid(grandchild);
  const int cliPid =
      static_cast<int>(boost::json::parse(ReadFile(tmp / "calls.jsonl")).at("pid").as_int64());
  ASSERT_TRUE(platform::ProcessRunning(sleeperPid));
  ASSERT_TRUE(platform::ProcessRunning(cliPid));

  // SIGKILL gives the agent no chance to clean up, yet both the CLI and the grandchild must end
  // within a second.
  agent.Send(platform::Signal::kKill);
  ASSERT_TRUE(agent.WaitFor(5s).has_value());

  EXPECT_TRUE(WaitUntil(
      [&] { return !platform::ProcessRunning(sleeperPid) && !platform::ProcessRunning(cliPid); },
      1s));
}

TEST(InstallLockTest, AnExclusiveHolderWaitsForSharedOnesAndKeepsNewOnesOut) {
  InstallLock lock;
  lock.lock_shared();
  auto exclusive = std::async(std::launch::async, [&] {
    lock.lock();
    lock.unlock();
  });
  // The exclusive request is known to be waiting before the late reader tries.
  ASSERT_TRUE(WaitUntil([&] { return lock.WaitingWriters() == 1; }));
  auto lateReader = std::async(std::launch::async, [&] {
    lock.lock_shared();
    lock.unlock_shared();
  });
  // Neither can get in while the first shared hold lasts.
  EXPECT_EQ(exclusive.wait_for(100ms), std::future_status::timeout);
  // The late reader is blocked too, because a waiting exclusive holder keeps new shared holds out.
  // Zero is enough here, since 100 ms have already passed.
  EXPECT_EQ(lateReader.wait_for(0ms), std::future_status::timeout);
  lock.unlock_shared();
  EXPECT_EQ(exclusive.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(lateReader.wait_for(5s), std::future_status::ready);
}

TEST(InstallLockTest, ManagerReadLockReleasesOnceAndInstallsWaitForIt) {
  cli_double::CLIDoubleFolder folder;
  Manager manager(folder.layout(), ToolchainSettings{});
  // `ReadLock` returns a callable that ends its shared hold. Two holds coexist, and
  // `LockExclusive` waits for both.
  const auto releaseA = manager.ReadLock();
  const auto releaseB = manager.ReadLock();  // shared holds do not wait for each other
  // The hold returned by `LockExclusive` ends when the lambda returns.
  auto install = std::async(std::launch::async, [&] { auto hold = manager.LockExclusive(); });
  releaseA();
  releaseA();  // a second call must not release B's hold
  EXPECT_EQ(install.wait_for(100ms), std::future_status::timeout);
  // Only after B's release can the exclusive holder enter.
  releaseB();
  EXPECT_EQ(install.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kavrolab::toolchain
