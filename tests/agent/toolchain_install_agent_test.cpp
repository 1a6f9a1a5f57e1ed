// The toolchain install through the real agent executable, driven over HTTP
// as the web application drives it. A local file server stands in for the
// CLI release host (through "cli_base_url" in config.json) and for the
// board-manager index hosts (through the stand-in's address map, which the
// CLI runs inherit from the agent's environment, as they do the scenario).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/subprocess.hpp"
#include "setup/release_fixture.hpp"
#include "support/agent_process.hpp"
#include "support/file_server.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "toolchain/cli_double_fixture.hpp"

namespace kavrolab {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::HttpRequest;
using testing::HttpResponse;
using ::testing::Not;
using testing::ReadFile;
using testing::WaitUntil;
using testing::Wire;
using testing::WriteFile;

constexpr const char* kOrigin = "https://kavrolab.id";
constexpr std::string_view kCLIVersion = "1.5.1";
constexpr std::string_view kCoreVersion = "3.3.11";
constexpr auto kLong = 60s;  // reached only when broken

constexpr std::string_view kKeptDownloads =
    "Dibatalkan. Berkas yang sudah selesai diunduh disimpan untuk percobaan berikutnya.";
constexpr std::string_view kVerified =
    "Arduino CLI, ESP32 Core, dan kompilasi uji telah diverifikasi.";

// The stand-in's scenario for a test compile that never ends by itself.
constexpr std::string_view kHangingCompile =
    R"({"rules": [{"command": "compile", "steps": [{"hang": true}]}]})";

bool hasLine(const json::object& op, std::string_view text) {
  for (const auto& line : op.at("log").as_array()) {
    if (line.as_string().find(text) != json::string::npos) {
      return true;
    }
  }
  return false;
}

std::string lastLine(const json::object& op) {
  const auto& log = op.at("log").as_array();
  return log.empty() ? std::string() : std::string(log.back().as_string());
}

// The text of a string member; "" when it is missing or no string.
std::string textOf(const json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string();
}

// "" for an answer that is no operation.
std::string stateOf(const json::object& op) {
  return textOf(op, "state");
}

// The agent started over a data folder inside a temporary home, with the
// file server as its release and index hosts and the stand-in's scenario
// file named in its environment.
class AgentToolchainInstall : public ::testing::Test {
 public:
  // Serves the release with a checksum list naming `digest` (the archive's
  // own when empty).
  void ServeRelease(std::string digest = {}) {
    setup::testing::ServeCLIRelease(server_, scratch_ / "release.tar.gz", kCLIVersion,
                                    std::move(digest));
  }

  // The stand-in's scenario: `members` plus the record of every CLI run
  // with the variables the agent is expected to pass on.
  void Scenario(std::string_view members) const {
    json::object doc = json::parse(members).as_object();
    doc["record"] = recordPath().string();
    doc["record_env"] = json::array{"KAVROLAB_CLI_DOUBLE_URL_MAP", "HOME"};
    WriteFile(scenarioPath(), json::serialize(doc));
  }

  [[nodiscard]] std::string home() const { return home_.path().string(); }

 protected:
  AgentToolchainInstall() {
    ServeRelease();
    server_.Put("/espressif/package_esp32_index.json",
                setup::testing::ESP32IndexJSON({{std::string(kCoreVersion), 2}}));
    server_.Put("/esp8266/package_esp8266com_index.json", R"({"packages": []})");
    urlMap_ = {{"https://espressif.github.io/arduino-esp32/", server_.BaseURL() + "/espressif/"},
               {"https://arduino.esp8266.com/stable/", server_.BaseURL() + "/esp8266/"}};
    Scenario("{}");
    fs::create_directories(root());
    WriteFile(root() / "config.json",
              json::serialize(json::object{{"cli_base_url", server_.BaseURL()}}));
  }

  // The agent stops cleanly whatever the test left running; a sanitizer
  // report of the agent shows here as a failed exit.
  void TearDown() override {
    if (!agent_) {
      return;
    }
    agent_->Send(platform::Signal::kTerminate);
    const platform::Completed stopped = agent_->Communicate(20s);
    EXPECT_FALSE(stopped.timedOut);
    EXPECT_TRUE(stopped.status.Exited() && stopped.status.code == 0)
        << "code " << stopped.status.code << " signal " << stopped.status.signal << "\n"
        << stopped.err;
  }

  void SetUp() override {
    const std::vector<std::string> args = {"--no-tray", "--port", std::to_string(port_),
                                           "--data-dir", root().string()};
    testing::AgentEnv env;
    env.set = {{"HOME", home()},
               {"KAVROLAB_CLI_DOUBLE_URL_MAP", json::serialize(urlMap_)},
               {"KAVROLAB_CLI_DOUBLE_SCENARIO", scenarioPath().string()}};
    env.unset = {"LOCALAPPDATA", "APPDATA",    "XDG_DATA_HOME", "KAVROLAB_AGENT_EXTRA_ORIGINS",
                 "http_proxy",   "HTTP_PROXY", "https_proxy",   "HTTPS_PROXY",
                 "all_proxy",    "ALL_PROXY"};
    agent_ = testing::StartAgent(args, env);
    ASSERT_TRUE(testing::WaitForAgent(port_)) << ReadFile(root() / "logs" / "agent.log");
    const auto issued = fetch("POST", "/v1/session/local", {{"Origin", kOrigin}});
    ASSERT_EQ(issued.status, 200) << issued.body;
    token_ = json::parse(issued.body).at("token").as_string();
  }

  [[nodiscard]] fs::path root() const { return home_ / "data"; }
  [[nodiscard]] fs::path scenarioPath() const { return scratch_ / "scenario.json"; }
  [[nodiscard]] fs::path recordPath() const { return scratch_ / "calls.jsonl"; }

  [[nodiscard]] HttpResponse fetch(std::string method, std::string path,
                                   std::vector<std::pair<std::string, std::string>> headers,
                                   std::string body = {}) const {
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return testing::Fetch(Wire::kHttp1, port_, request);
  }

  // A request of the web application's session; its JSON answer.
  [[nodiscard]] json::object Call(const std::string& method, const std::string& path) const {
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Origin", kOrigin}, {"Authorization", "Bearer " + token_}};
    std::string body;
    if (method == "POST") {
      headers.emplace_back("Content-Type", "application/json");
      body = "{}";
    }
    const auto response = fetch(method, path, std::move(headers), std::move(body));
    EXPECT_EQ(response.status, 200) << method << " " << path << ": " << response.body;
    boost::system::error_code ec;
    const json::value answer = json::parse(response.body, ec);
    return !ec && answer.is_object() ? answer.as_object() : json::object();
  }

  [[nodiscard]] json::object Install() const { return Call("POST", "/v1/toolchain/install"); }
  [[nodiscard]] json::object Operation(const std::string& id) const {
    return Call("GET", "/v1/toolchain/operations/" + id);
  }
  [[nodiscard]] json::object Cancel(const std::string& id) const {
    return Call("POST", "/v1/toolchain/operations/" + id + "/cancel");
  }
  [[nodiscard]] json::object Toolchain() const {
    return Call("GET", "/v1/status").at("toolchain").as_object();
  }

  // Polls the operation until `done` holds for it; its last record.
  json::object WaitFor(const std::string& id,
                       const std::function<bool(const json::object&)>& done) {
    json::object op;
    const bool reached = WaitUntil(
        [&] {
          op = Operation(id);
          return op.empty() || done(op);
        },
        kLong);
    EXPECT_TRUE(reached) << json::serialize(op);
    return op;
  }

  // Polls the operation until it has ended; its final record.
  json::object Finish(const std::string& id) {
    return WaitFor(id, [](const json::object& op) {
      const std::string state = stateOf(op);
      return state == "completed" || state == "failed" || state == "cancelled";
    });
  }

  // The recorded CLI runs.
  [[nodiscard]] std::vector<json::object> Runs() const {
    std::vector<json::object> runs;
    std::istringstream lines(fs::exists(recordPath()) ? ReadFile(recordPath()) : "");
    for (std::string line; std::getline(lines, line);) {
      runs.push_back(json::parse(line).as_object());
    }
    return runs;
  }

  testing::TempDir home_;
  testing::TempDir scratch_;
  testing::FileServer server_;
  json::object urlMap_;
  int port_ = testing::FreePort();
  std::optional<platform::Subprocess> agent_;
  std::string token_;
};

TEST_F(AgentToolchainInstall, FromAnEmptyDataFolderToAReadyToolchain) {
  const json::object started = Install();
  const std::string id(started.at("id").as_string());
  EXPECT_TRUE(id.starts_with("tc_")) << id;
  EXPECT_THAT(stateOf(started), ::testing::AnyOf("queued", "running"));
  EXPECT_TRUE(started.at("can_cancel").as_bool());

  const json::object done = Finish(id);
  ASSERT_EQ(stateOf(done), "completed") << json::serialize(done);
  EXPECT_EQ(done.at("step"), "completed");
  EXPECT_EQ(done.at("progress"), 100);
  EXPECT_EQ(done.at("message"), "Toolchain siap digunakan.");
  EXPECT_EQ(done.at("result"),
            (json::object{{"arduino_cli", kCLIVersion}, {"esp32_core", kCoreVersion}}));
  EXPECT_FALSE(done.contains("error_code"));
  EXPECT_TRUE(hasLine(done, "ESP32 Core 3.3.11 terpasang."));
  EXPECT_TRUE(hasLine(done, "Kompilasi uji berhasil."));
  EXPECT_EQ(lastLine(done), kVerified);

  const json::object manifest = json::parse(ReadFile(root() / "toolchain.json")).as_object();
  EXPECT_EQ(textOf(manifest, "arduino_cli_version"), kCLIVersion);
  EXPECT_EQ(textOf(manifest, "esp32_core_version"), kCoreVersion);
  EXPECT_EQ(manifest.at("smoke_test_ok"), true);

  const json::object toolchain = Toolchain();
  EXPECT_EQ(toolchain.at("ready"), true) << json::serialize(toolchain);
  EXPECT_EQ(toolchain.at("arduino_cli"), (json::object{{"ready", true}, {"version", kCLIVersion}}));
  EXPECT_EQ(toolchain.at("esp32_core"), (json::object{{"ready", true}, {"version", kCoreVersion}}));
  EXPECT_EQ(toolchain.at("smoke_test"),
            (json::object{{"ready", true}, {"tested_at", manifest.at("smoke_tested_at")}}));
  EXPECT_EQ(toolchain.at("bundled_library").at("ready"), true);
  EXPECT_EQ(toolchain.at("install_operation_active"), false);
  EXPECT_FALSE(toolchain.contains("install_operation_id"));

  // The downloads brought libcurl and the system's shared OpenSSL into the
  // process; the agent's own TLS, linked into it, still serves.
  for (const Wire wire : {Wire::kHttps1, Wire::kHttp2}) {
    HttpRequest favicon;
    favicon.path = "/favicon.ico";
    EXPECT_EQ(testing::Fetch(wire, port_, favicon).status, 204) << static_cast<int>(wire);
  }

  // The release and the index came from the local server, and every CLI
  // run saw the agent's own environment.
  EXPECT_EQ(server_.Hits("/v1.5.1/" + toolchain::CLIArchiveName(kCLIVersion)), 1);
  EXPECT_GE(server_.Hits("/espressif/package_esp32_index.json"), 1);
  const auto runs = Runs();
  ASSERT_FALSE(runs.empty());
  for (const auto& run : runs) {
    EXPECT_EQ(
        run.at("env"),
        (json::object{{"KAVROLAB_CLI_DOUBLE_URL_MAP", json::serialize(urlMap_)}, {"HOME", home()}}))
        << json::serialize(run);
  }
}

TEST_F(AgentToolchainInstall, OneInstallAtATimeThenARerunOverWhatIsInPlace) {
  Scenario(kHangingCompile);
  const std::string id(Install().at("id").as_string());
  (void)WaitFor(id, [](const json::object& op) { return op.at("step") == "smoke_test"; });

  const json::object again = Install();
  EXPECT_EQ(textOf(again, "id"), id);
  EXPECT_EQ(stateOf(again), "running");
  const json::object busy = Toolchain();
  EXPECT_EQ(busy.at("install_operation_active"), true);
  EXPECT_EQ(textOf(busy, "install_operation_id"), id);

  EXPECT_EQ(stateOf(Cancel(id)), "cancelling");
  const json::object cancelled = Finish(id);
  EXPECT_EQ(stateOf(cancelled), "cancelled") << json::serialize(cancelled);
  EXPECT_EQ(cancelled.at("message"), "Dibatalkan.");

  // Once it has ended, a request starts a new run, which finds the CLI and
  // the core in place and only compiles.
  Scenario("{}");
  const std::string next(Install().at("id").as_string());
  EXPECT_NE(next, id);
  const json::object done = Finish(next);
  ASSERT_EQ(stateOf(done), "completed") << json::serialize(done);
  EXPECT_TRUE(hasLine(done, "ESP32 Core 3.3.11 sudah terpasang."));
  EXPECT_FALSE(hasLine(done, "Mengunduh Arduino CLI"));
  EXPECT_EQ(server_.Hits("/v1.5.1/" + toolchain::CLIArchiveName(kCLIVersion)), 1);
  EXPECT_EQ(Toolchain().at("ready"), true);
}

TEST_F(AgentToolchainInstall, CancelDuringTheCoreInstallSaysTheDownloadsAreKept) {
  Scenario(R"({"rules": [{"command": "core install", "steps": [
      {"write": "Downloading missing tool esp32:tool0@1.0...\n"},
      {"write": "esp32:tool0@1.0 downloaded\n"},
      {"hang": true}]}]})");
  const std::string id(Install().at("id").as_string());
  (void)WaitFor(id, [](const json::object& op) { return hasLine(op, "tool0@1.0 downloaded"); });

  const json::object cancelling = Cancel(id);
  EXPECT_EQ(textOf(cancelling, "id"), id);
  EXPECT_EQ(stateOf(cancelling), "cancelling");
  const json::object done = Finish(id);
  ASSERT_EQ(stateOf(done), "cancelled") << json::serialize(done);
  EXPECT_EQ(done.at("step"), "install_core");
  EXPECT_EQ(done.at("message"), "Dibatalkan.");
  EXPECT_EQ(lastLine(done), kKeptDownloads);
  EXPECT_FALSE(done.contains("result"));

  const json::object toolchain = Toolchain();
  EXPECT_EQ(toolchain.at("ready"), false);
  EXPECT_EQ(toolchain.at("arduino_cli").at("ready"), true);
  EXPECT_EQ(toolchain.at("esp32_core").at("ready"), false);
  EXPECT_EQ(toolchain.at("install_operation_active"), false);
}

// A run that fails: what the test arranges, and where and how it ends.
struct FailureCase {
  std::string name;
  std::function<void(AgentToolchainInstall&)> arrange;
  std::string step;
  std::string code;
  std::string message;
  std::string detailPart;  // the detail holds it
  std::string lastLog;
  bool cliReady;
};

// Shown for a failing case in place of its bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

class FailingInstall : public AgentToolchainInstall,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingInstall, EndsFailedAtItsStepWithAShortMaskedDetail) {
  const FailureCase& c = GetParam();
  c.arrange(*this);
  const json::object done = Finish(std::string(Install().at("id").as_string()));
  ASSERT_EQ(stateOf(done), "failed") << json::serialize(done);
  EXPECT_EQ(textOf(done, "step"), c.step);
  EXPECT_EQ(textOf(done, "error_code"), c.code);
  EXPECT_EQ(textOf(done, "message"), c.message);
  EXPECT_FALSE(done.contains("result"));
  const std::string detail = textOf(done, "detail");
  EXPECT_THAT(detail, HasSubstr(c.detailPart));
  EXPECT_LE(std::count(detail.begin(), detail.end(), '\n'), 5) << detail;
  EXPECT_EQ(lastLine(done), c.lastLog);
  // Nothing the web application is shown names the user's home folder.
  EXPECT_THAT(json::serialize(done), Not(HasSubstr(home())));

  const json::object toolchain = Toolchain();
  EXPECT_EQ(toolchain.at("ready"), false);
  EXPECT_EQ(toolchain.at("arduino_cli").at("ready"), c.cliReady);
  EXPECT_EQ(toolchain.at("smoke_test").at("ready"), false);
  EXPECT_EQ(toolchain.at("install_operation_active"), false);
}

// A test compile that fails after printing more than the detail keeps,
// naming the home folder in its first and last lines.
void failTestCompile(AgentToolchainInstall& agent) {
  const std::string home = agent.home();
  agent.Scenario(R"({"rules": [{"command": "compile", "exit": 1, "steps": [
      {"write": "Compiling sketch...\n"},
      {"write": )" +
                 toolchain::cli_double::Quoted(home + "/sketch.ino:1: error: boom\n") + R"(},
      {"write": "note: context\n", "repeat": 7},
      {"write": )" +
                 toolchain::cli_double::Quoted("exit in " + home + "/build\n") + R"(}]}]})");
}

void serveWrongDigest(AgentToolchainInstall& agent) {
  agent.ServeRelease(std::string(64, '0'));
}

std::string caseName(const ::testing::TestParamInfo<FailureCase>& tested) {
  return tested.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingInstall,
    ::testing::Values(
        FailureCase{.name = "ChecksumMismatch",
                    .arrange = serveWrongDigest,
                    .step = "download_cli",
                    .code = "TC_CHECKSUM_MISMATCH",
                    .message = "Berkas Arduino CLI yang diunduh rusak (checksum tidak cocok).",
                    .detailPart = "diharapkan " + std::string(64, '0'),
                    .lastLog = "Mengunduh Arduino CLI 1.5.1…",
                    .cliReady = false},
        FailureCase{.name = "FailingTestCompile",
                    .arrange = failTestCompile,
                    .step = "smoke_test",
                    .code = "TOOLCHAIN_SMOKE_TEST_FAILED",
                    .message = "Kompilasi uji ESP32 gagal. Coba \"Coba Instal Lagi\"; bila tetap "
                               "gagal, periksa antivirus.",
                    .detailPart = "note: context\nnote: context\nnote: context\nnote: "
                                  "context\nnote: context\nexit in ~/build",
                    // The output filter keeps the error line, masked.
                    .lastLog = "~/sketch.ino:1: error: boom",
                    .cliReady = true}),
    caseName);

}  // namespace
}  // namespace kavrolab
