// The stand-in CLI on its own: the formats it answers in, the configuration
// it reads, and the scenario rules tests rely on.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "platform/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"

namespace kavrolab::toolchain {
namespace {

using namespace std::chrono_literals;
using cli_double::Quoted;
using kavrolab::testing::ReadFile;
using kavrolab::testing::WriteFile;

// Every test in this fixture writes a scenario with Scenario() before calling run(), because each
// run of the double reads scenario_ through the environment.
class DoubleTest : public ::testing::Test {
 protected:
  // The double starts with args after its own path and has up to 10 s to finish. A spawn error
  // only records a test failure, so the returned Completed is still handed back and the caller's
  // checks still run.
  platform::Completed run(const std::vector<std::string>& args) {
    platform::SpawnOptions options;
    options.argv = {cli_double::kDoublePath.string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // The scenario is passed by path rather than by content, so rewriting the file between two
    // runs changes how the next run behaves, as the version test does.
    options.setEnv = {{"KAVROLAB_CLI_DOUBLE_SCENARIO", scenario_.string()}};
    std::error_code ec;
    platform::Completed done = platform::RunToCompletion(options, 10s, ec);
    EXPECT_FALSE(ec) << ec.message();
    return done;
  }
  void Scenario(const std::string& json) { WriteFile(scenario_, json); }

  kavrolab::testing::TempDir tmp_;
  std::filesystem::path scenario_ = tmp_ / "scenario.json";
};

TEST_F(DoubleTest, VersionInTheRealToolsForms) {
  Scenario("{}");
  // With an empty scenario the JSON form must report Application, VersionString 1.5.1 and an empty
  // Status.
  const auto json = run({"version", "--format", "json"});
  EXPECT_EQ(json.status.code, 0);
  const auto doc = boost::json::parse(json.out).as_object();
  EXPECT_EQ(doc.at("Application"), "arduino-cli");
  EXPECT_EQ(doc.at("VersionString"), "1.5.1");
  EXPECT_EQ(doc.at("Status"), "");
  Scenario(R"({"version": "1.1.1"})");
  // A version in the scenario replaces the default in the plain form. Only the prefix is compared
  // because commit text follows it.
  EXPECT_TRUE(run({"version"}).out.starts_with("arduino-cli  Version: 1.1.1 Commit: "));
}

TEST_F(DoubleTest, ReadsTheConfigurationItIsGiven) {
  Scenario("{}");
  WriteFile(tmp_ / "arduino-cli.yaml",
            "# comment\n"
            "board_manager:\n"
            "  additional_urls:\n"
            "    - 'https://a/it''s.json'\n"
            "    - \"https://b/x.json\"\n"
            "directories:\n"
            "  data: '" +
                (tmp_ / "da''ta").string() +
                "'\n"
                "  user: " +
                (tmp_ / "user").string() +
                "\n"
                "network:\n"
                "  connection_timeout: 120s\n");
  const auto dump = run({"--config-file", (tmp_ / "arduino-cli.yaml").string(), "config", "dump",
                         "--format", "json"});
  ASSERT_EQ(dump.status.code, 0) << dump.err;
  const auto config = boost::json::parse(dump.out).at("config");
  EXPECT_EQ(config.at("board_manager").at("additional_urls"),
            boost::json::parse(R"(["https://a/it's.json", "https://b/x.json"])"));
  EXPECT_EQ(config.at("directories").at("data").as_string(), (tmp_ / "da'ta").string());
  // Downloads default to "staging" in the data folder, as in the real tool.
  EXPECT_EQ(config.at("directories").at("downloads").as_string(),
            (tmp_ / "da'ta" / "staging").string());
  EXPECT_EQ(config.at("directories").at("user").as_string(), (tmp_ / "user").string());
  // The timeout comes back as the string "120s", not as a number.
  EXPECT_EQ(config.at("network").at("connection_timeout"), "120s");
}

TEST_F(DoubleTest, BadCommandLinesFailLikeTheRealTool) {
  Scenario("{}");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case expects exit 1, exactly this stderr text and empty stdout. With --format json the
  // error itself is a one-line JSON object on stderr.
  const std::vector<Case> cases = {
      {{"--config-file", (tmp_ / "missing.yaml").string(), "version"},
       "Error reading config file: open " + (tmp_ / "missing.yaml").string() +
           ": no such file or directory\n"},
      {{"version", "--bogus"}, "Error: unknown flag: --bogus\n"},
      {{"nonsense", "--format", "json"},
       R"({"error":"Error: unknown command \"nonsense\" for \"arduino-cli\""})"
       "\n"},
  };
  for (const auto& c : cases) {
    const auto done = run(c.args);
    EXPECT_EQ(done.status.code, 1) << c.err;
    EXPECT_EQ(done.err, c.err);
    EXPECT_EQ(done.out, "");
  }
}

TEST_F(DoubleTest, RulesMatchByCommandArgumentAndCount) {
  // The first rule matches core install only when an argument contains esp8266. The second answers
  // version for 2 calls only. The third catches later version calls. record names a JSONL file
  // that gains one line per run.
  Scenario(R"({"record": )" + Quoted(tmp_ / "calls.jsonl") + R"(, "rules": [
      {"command": "core install", "args_contain": "esp8266", "steps": [
          {"write": "Error during install: no space left on device\n", "to": "stderr"}],
       "exit": 1},
      {"command": "version", "times": 2, "steps": [
          {"write": "flaky\n"}], "exit": 9},
      {"command": "version", "steps": [{"write": "before\n"}, {"builtin": true},
          {"write": "after\n", "repeat": 2}]}]})");

  const auto install = run({"core", "install", "--", "esp8266:esp8266@3.1.2"});
  EXPECT_EQ(install.status.code, 1);
  EXPECT_EQ(install.err, "Error during install: no space left on device\n");
  // esp32 fails the first rule's args_contain, so the built-in behaviour answers, and it exits 1
  // for this core.
  EXPECT_EQ(run({"core", "install", "--", "esp32:esp32"}).status.code, 1);  // built-in: unknown

  EXPECT_EQ(run({"version"}).status.code, 9);
  EXPECT_EQ(run({"version"}).status.code, 9);
  // The times:2 rule is used up, so the third rule runs: "before", then the built-in version text,
  // then "after" twice from repeat. The exit code comes from the built-in because the rule sets
  // none.
  const auto third = run({"version"});
  EXPECT_EQ(third.status.code, 0);  // the built-in's status
  EXPECT_TRUE(third.out.starts_with("before\narduino-cli  Version: 1.5.1"));
  EXPECT_TRUE(third.out.ends_with("after\nafter\n"));

  const std::string calls = ReadFile(tmp_ / "calls.jsonl");
  // Five runs were made (two installs, three versions), so there are five lines, and the recorded
  // args keep the "--" separator.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 5);
  EXPECT_NE(calls.find(R"("args":["core","install","--","esp8266:esp8266@3.1.2"])"),
            std::string::npos);
}

TEST_F(DoubleTest, OutputStepsWriteExactBytesInOrder) {
  // "*" matches any command. Steps run in order: a raw "a\r" to stdout, "E\n" to stderr, fill
  // writes 5 z's, and file copies canned.json verbatim with no newline added.
  Scenario(R"({"rules": [{"command": "*", "steps": [
      {"write": "a\r"}, {"write": "E\n", "to": "stderr"}, {"fill": 5, "char": "z"},
      {"file": )" +
           Quoted(tmp_ / "canned.json") + R"(}]}]})");
  // canned.json is written after the scenario but before the run, so the file step reads it at run
  // time.
  WriteFile(tmp_ / "canned.json", R"({"detected_ports":[]})");
  const auto done = run({"board", "list", "--format", "json"});
  EXPECT_EQ(done.status.code, 0);
  EXPECT_EQ(done.out, "a\rzzzzz{\"detected_ports\":[]}");
  EXPECT_EQ(done.err, "E\n");
}

TEST_F(DoubleTest, AnUnreadableScenarioIsReportedLoudly) {
  // Text that is not a JSON object makes the double exit 70 with a message, instead of falling
  // back to defaults.
  Scenario("[not an object");
  const auto done = run({"version"});
  EXPECT_EQ(done.status.code, 70);
  EXPECT_NE(done.err.find("is not a JSON object"), std::string::npos);
}

}  // namespace
}  // namespace kavrolab::toolchain
