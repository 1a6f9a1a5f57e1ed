// The executable starts without libcurl and libarchive: neither is a NEEDED
// entry of its dynamic section, and an idle agent has neither mapped. They
// are loaded on the first download or extraction instead, so an agent whose
// libcurl cannot be used still runs and says so when it first needs it.
// OpenSSL and nghttp2 are not needed either: they are linked in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/subprocess.hpp"
#include "support/agent_process.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kLoadedLater[] = {"libcurl", "libarchive"};

// The NEEDED entries of the executable's dynamic section, as readelf lists
// them ("... (NEEDED)  Shared library: [libc.so.6]").
std::vector<std::string> neededLibraries(const std::string& executable) {
  platform::SpawnOptions options;
  options.argv = {"readelf", "--dynamic", "--wide", executable};
  std::error_code ec;
  const auto done = platform::RunToCompletion(options, std::chrono::seconds(30), ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(done.status.code, 0) << done.err;
  std::vector<std::string> needed;
  std::size_t at = 0;
  while ((at = done.out.find("(NEEDED)", at)) != std::string::npos) {
    const std::size_t open = done.out.find('[', at);
    const std::size_t close = done.out.find(']', open);
    if (open == std::string::npos || close == std::string::npos) {
      break;
    }
    needed.push_back(done.out.substr(open + 1, close - open - 1));
    at = close;
  }
  return needed;
}

// The names of the files a process has mapped, from /proc/<pid>/maps.
std::set<std::string> mappedFiles(int pid) {
  std::istringstream maps(testing::ReadFile("/proc/" + std::to_string(pid) + "/maps"));
  std::set<std::string> names;
  for (std::string line; std::getline(maps, line);) {
    if (const auto slash = line.rfind('/'); slash != std::string::npos) {
      names.insert(line.substr(slash + 1));
    }
  }
  return names;
}

TEST(LinkageTest, ExecutableDoesNotNeedLibcurlOrLibarchive) {
  const auto needed = neededLibraries(KAVROLAB_AGENT_PATH);
  ASSERT_THAT(needed, Contains(StartsWith("libc.so"))) << "the dynamic section was not read";
  for (const char* prefix : kLoadedLater) {
    EXPECT_THAT(needed, Not(Contains(StartsWith(prefix))));
  }
}

// OpenSSL and nghttp2 are linked in: loading and relocating the shared
// OpenSSL took a third of the agent's start.
TEST(LinkageTest, ExecutableCarriesItsOwnTlsAndHttp2) {
  const auto needed = neededLibraries(KAVROLAB_AGENT_PATH);
  ASSERT_THAT(needed, Contains(StartsWith("libc.so"))) << "the dynamic section was not read";
  for (const char* prefix : {"libssl", "libcrypto", "libnghttp2"}) {
    EXPECT_THAT(needed, Not(Contains(StartsWith(prefix))));
  }
}

TEST(LinkageTest, IdleAgentHasNeitherLibraryMapped) {
  testing::RunningAgent agent;
  const auto mapped = mappedFiles(agent.process().pid());
  ASSERT_THAT(mapped, Contains(StartsWith("libc.so"))) << "the memory map was not read";
  for (const char* prefix : kLoadedLater) {
    EXPECT_THAT(mapped, Not(Contains(StartsWith(prefix))));
  }
}

// The path of a library this test process has mapped, found by file name;
// empty when none is.
std::string mappedPath(const std::string& fileName) {
  std::istringstream maps(testing::ReadFile("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.ends_with("/" + fileName)) {
      return line.substr(at);
    }
  }
  return {};
}

testing::HttpRequest request(std::string method, std::string path,
                             std::vector<std::pair<std::string, std::string>> headers,
                             std::string body = {}) {
  testing::HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

TEST(LinkageTest, WithoutAUsableLibcurlTheAgentRunsAndAnInstallFailsNamingIt) {
  // Stand-ins named like the two libraries but lacking their functions,
  // found first through the library path.
  const std::string libm = mappedPath("libm.so.6");
  ASSERT_FALSE(libm.empty());
  const testing::TempDir broken;
  for (const char* soname : {"libcurl.so.4", "libarchive.so.13"}) {
    std::filesystem::create_symlink(libm, broken / soname);
  }
  testing::AgentEnv env;
  // Should libcurl load after all, the download goes to a closed local port
  // rather than the internet.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::FreePort());
  env.set = {{"LD_LIBRARY_PATH", broken.path().string()},
             {"HTTPS_PROXY", closed},
             {"https_proxy", closed}};
  testing::RunningAgent agent({}, env);

  const std::string origin = "https://kavrolab.id";
  const auto session = agent.Fetch(testing::Wire::kHttp1,
                                   request("POST", "/v1/session/local", {{"Origin", origin}}));
  ASSERT_EQ(session.status, 200) << session.body;
  const std::string token(boost::json::parse(session.body).at("token").as_string());
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Origin", origin}, {"Authorization", "Bearer " + token}};
  auto install = request("POST", "/v1/toolchain/install", headers, "{}");
  install.headers.emplace_back("Content-Type", "application/json");
  const auto started = agent.Fetch(testing::Wire::kHttp1, install);
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string id(boost::json::parse(started.body).at("id").as_string());

  boost::json::object op;
  ASSERT_TRUE(testing::WaitUntil([&] {
    const auto answer = agent.Fetch(testing::Wire::kHttp1,
                                    request("GET", "/v1/toolchain/operations/" + id, headers));
    op = boost::json::parse(answer.body).as_object();
    return op.at("state") != "running" && op.at("state") != "queued";
  })) << boost::json::serialize(op);
  EXPECT_EQ(op.at("state"), "failed") << boost::json::serialize(op);
  const std::string detail(op.at("detail").as_string());
  EXPECT_THAT(detail, HasSubstr("load libcurl.so.4: "));
  EXPECT_THAT(detail, HasSubstr("curl_global_init"));
}

}  // namespace
}  // namespace kavrolab
