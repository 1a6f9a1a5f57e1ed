// The command line, exit codes, console output and data folder of the real
// executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "platform/process_info.hpp"
#include "support/agent_process.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab {
namespace {

namespace fs = std::filesystem;
using testing::AgentEnv;
using testing::ReadFile;
using testing::RunAgent;
using testing::StartAgent;
using testing::TempDir;
using testing::WaitUntil;

// An environment where every default data root points into `home`.
AgentEnv isolatedEnv(const TempDir& home) {
  // HOME points into the temporary folder and the Windows and XDG roots are removed. With no
  // data-dir flag, the default root therefore lands under home/.local/share, as
  // DefaultRootFollowsTheEnvironment checks.
  AgentEnv env;
  env.set = {{"HOME", home.path().string()}};
  env.unset = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME"};
  return env;
}

bool logHas(const fs::path& root, const std::string& text) {
  return ReadFile(root / "logs" / "agent.log").find(text) != std::string::npos;
}

TEST(CommandLineTest, VersionPrintsOnlyTheVersion) {
  TempDir tmp;
  const auto done =
      RunAgent({"--data-dir=" + (tmp / "d").string(), "-install", "--version"}, isolatedEnv(tmp));
  EXPECT_EQ(done.status.code, 0);
  EXPECT_EQ(done.out, "3.1.0\n");
  EXPECT_EQ(done.err, "");
  EXPECT_FALSE(fs::exists(tmp / "d"));
  EXPECT_FALSE(fs::exists(tmp / ".local"));
}

TEST(CommandLineTest, MalformedCommandLineExitsTwoBeforeTouchingDisk) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string dataDir = "--data-dir=" + (tmp / "d").string();
  // Each malformed flag prints its error and then the usage on standard error, exits with 2,
  // writes nothing to standard output and never creates the data folder. Single-dash and
  // double-dash spellings are both read.
  const Case cases[] = {
      {{dataDir, "--bogus"}, "flag provided but not defined: -bogus\n"},
      {{dataDir, "-port=abc"}, "invalid value \"abc\" for flag -port: parse error\n"},
      {{dataDir, "-parent-pid"}, "flag needs an argument: -parent-pid\n"},
  };
  for (const auto& c : cases) {
    const auto done = RunAgent(c.args, isolatedEnv(tmp));
    EXPECT_EQ(done.status.code, 2);
    EXPECT_EQ(done.err.rfind(c.message + "Usage of kavrolab-agent:\n", 0), 0u) << done.err;
    EXPECT_NE(done.err.find("  -port int\n"), std::string::npos);
    EXPECT_EQ(done.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp / "d"));
}

TEST(CommandLineTest, HelpExitsZeroWithUsage) {
  TempDir tmp;
  const auto done = RunAgent({"--help"}, isolatedEnv(tmp));
  EXPECT_EQ(done.status.code, 0);
  EXPECT_EQ(done.out.rfind("Usage of kavrolab-agent:\n", 0), 0u) << done.out;
  EXPECT_FALSE(fs::exists(tmp / ".local"));
}

TEST(CommandLineTest, StartupFailuresAreFatalWithExitOne) {
  TempDir tmp;
  const fs::path blocked = tmp / "blocked";
  fs::create_directories(blocked);
  // In "blocked", a file named logs sits where a folder is needed. In "nolog", a folder sits where
  // agent.log should be, so the data folder exists but the log cannot be opened.
  testing::WriteFile(blocked / "logs", "not a folder");
  const fs::path noLog = tmp / "nolog";
  fs::create_directories(noLog / "logs" / "agent.log");

  AgentEnv noRoot;
  // HOME is removed too, so no default data root can be found at all.
  noRoot.unset = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"};
  struct Case {
    std::vector<std::string> args;
    AgentEnv env;
    std::string message;
  };
  const Case cases[] = {
      {{"--no-tray"}, noRoot, "ERROR Folder data agent tidak dapat ditentukan: "},
      {{"--no-tray", "--data-dir", blocked.string()},
       isolatedEnv(tmp),
       "ERROR Folder data agent tidak dapat dibuat (" + blocked.string() + "): "},
      {{"--no-tray", "--data-dir", noLog.string()},
       isolatedEnv(tmp),
       "ERROR Log agent tidak dapat dibuka: "},
  };
  for (const auto& c : cases) {
    const auto done = RunAgent(c.args, c.env);
    EXPECT_EQ(done.status.code, 1) << c.message;
    EXPECT_NE(done.err.find(c.message), std::string::npos) << done.err;
  }
  EXPECT_FALSE(fs::exists(blocked / "cli"));
}

TEST(CommandLineTest, ConsoleModesEchoLogLinesAndPickTheFirstMode) {
  TempDir tmp;
  struct Case {
    std::vector<std::string> args;
    std::string mode;
  };
  // Given several mode flags, the agent picks the first on the command line: -install before
  // -uninstall gives install.
  const Case cases[] = {
      {{"-install", "-uninstall"}, "install"},
      {{"-stop", "-trust-cert"}, "stop"},
      {{"-self-test"}, "self-test"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--data-dir=" + (tmp / "d").string());
    const auto done = RunAgent(args, isolatedEnv(tmp));
    const std::string line = "ERROR mode " + c.mode + " belum tersedia";
    EXPECT_NE(done.err.find(line), std::string::npos) << done.err;
    // Standard error receives the identical line, time and level included.
    const std::string log = ReadFile(tmp / "d" / "logs" / "agent.log");
    // The whole of standard error appears in the log word for word, so the console line is the log
    // line itself, time and level included.
    EXPECT_NE(log.find(done.err), std::string::npos) << log;
    // Each case then starts with no data folder and a fresh log.
    fs::remove_all(tmp / "d");
  }
}

TEST(CommandLineTest, FatalMessagesReachTheDesktopDialogWithoutMarkup) {
  TempDir tmp;
  // A stand-in for the dialog program records the arguments it was given.
  const fs::path bin = tmp / "bin";
  fs::create_directories(bin);
  // A fake zenity, placed first on PATH, writes each argument it gets on its own line to
  // zenity.args beside itself.
  testing::WriteFile(bin / "zenity",
                     "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$0.args\"\n");
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  AgentEnv env;
  env.unset = {"LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "HOME"};
  env.set = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
  platform::SpawnOptions spawn;
  spawn.argv = {KAVROLAB_AGENT_PATH, "--no-tray"};
  spawn.setEnv = env.set;
  // DISPLAY is set for this run only, and the test expects the fatal message to go through the
  // dialog program.
  spawn.setEnv.emplace_back("DISPLAY", ":99");
  spawn.unsetEnv = env.unset;
  std::error_code ec;
  const auto done = platform::RunToCompletion(spawn, std::chrono::seconds(30), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(done.status.code, 1);
  // The time in the console line has no ": ", so the first ": " ends the fixed message. What
  // follows, the reason plus the line feed, must be the dialog text's tail, with no time or level
  // before the message.
  EXPECT_EQ(ReadFile(bin / "zenity.args"),
            "--warning\n--no-markup\n--title=Kavro Lab Local Agent\n"
            "--text=Folder data agent tidak dapat ditentukan: " +
                done.err.substr(done.err.find(": ") + 2));
}

TEST(AgentModeTest, DefaultRootFollowsTheEnvironment) {
  TempDir tmp;
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    fs::path root;
  };
  // Each case sets at most one root variable. With none set, the root falls back to
  // HOME/.local/share, and every root ends in KavroLabAgent.
  const Case cases[] = {
      {{{"APPDATA", (tmp / "roaming").string()}}, tmp / "roaming" / "KavroLabAgent"},
      {{{"XDG_DATA_HOME", (tmp / "xdg").string()}}, tmp / "xdg" / "KavroLabAgent"},
      {{}, tmp / ".local" / "share" / "KavroLabAgent"},
  };
  for (const auto& c : cases) {
    AgentEnv env = isolatedEnv(tmp);
    env.set.insert(env.set.end(), c.set.begin(), c.set.end());
    // Never the default port: other tests start agents at the same time.
    auto agent = StartAgent({"--no-tray", "--port", std::to_string(testing::FreePort())}, env);
    // The start line appearing in the log under the expected root shows which root the agent
    // chose.
    EXPECT_TRUE(WaitUntil([&] { return logHas(c.root, " mulai: "); })) << c.root;
    agent.Send(platform::Signal::kTerminate);
    EXPECT_EQ(agent.Communicate(std::chrono::seconds(10)).status.code, 0);
  }
}

TEST(AgentModeTest, LogsItsStartAndEndsCleanlyOnASignal) {
  TempDir tmp;
  const fs::path root = tmp / "rel" / "agent";
  struct Case {
    std::vector<std::string> args;
    std::string owner;
    platform::Signal signal;
  };
  const std::string parent = std::to_string(platform::CurrentProcessId());
  // The relative data folder is resolved against the working directory, tmp. Both "--data-dir x"
  // and "-data-dir=x" are accepted, and passing -parent-pid turns the owner from headless into
  // browser.
  const Case cases[] = {
      {{"--no-tray", "--data-dir", "rel/agent"}, "headless", platform::Signal::kTerminate},
      {{"-parent-pid", parent, "--no-tray", "-data-dir=rel/agent"},
       "browser",
       platform::Signal::kInterrupt},
  };
  for (const auto& c : cases) {
    AgentEnv env = isolatedEnv(tmp);
    env.workingDirectory = tmp.path();
    auto args = c.args;
    args.insert(args.end(), {"--port", std::to_string(testing::FreePort())});
    auto agent = StartAgent(args, env);
    ASSERT_TRUE(WaitUntil([&] { return logHas(root, " mulai: "); })) << "no start line";
    agent.Send(c.signal);
    const auto done = agent.Communicate(std::chrono::seconds(10));
    EXPECT_EQ(done.status.code, 0);
    EXPECT_EQ(done.out + done.err, "") << "the agent writes nothing to the console";
    const std::string log = ReadFile(root / "logs" / "agent.log");
    // The start line holds a local time with milliseconds and a Z or offset, INFO padded to two
    // spaces, the version, a seven-hex-digit id, then os, owner, pid and the full data path.
    const std::regex start(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) INFO  Kavro Lab Local Agent 3\.1\.0 \([0-9a-f]{7}\) mulai: os=linux/\w+ owner=)" +
        c.owner + " pid=" + std::to_string(agent.pid()) + " data=" + root.string() + "\n");
    EXPECT_TRUE(std::regex_search(log, start)) << log;
    // Both SIGTERM and SIGINT are logged with the same system-signal reason.
    EXPECT_NE(log.find("INFO  berhenti: sinyal sistem\n"), std::string::npos) << log;
    fs::remove_all(root);
  }
}

}  // namespace
}  // namespace kavrolab
