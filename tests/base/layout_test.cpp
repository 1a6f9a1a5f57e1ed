#include "base/layout.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace kavrolab::base {
namespace {

namespace fs = std::filesystem;

platform::EnvLookup envOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) {
    const auto it = values.find(std::string(name));
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(RootTest, ChoosesTheFirstSource) {
  struct Case {
    const char* name;
    std::string dataDir;
    std::map<std::string, std::string> env;
    fs::path want;
  };
  const Case cases[] = {
      {"option wins", "/srv/agent", {{"LOCALAPPDATA", "/l"}}, "/srv/agent"},
      {"option is cleaned", "/srv/./x/../agent/", {}, "/srv/agent"},
      {"LOCALAPPDATA", "", {{"LOCALAPPDATA", "/l"}, {"APPDATA", "/a"}}, "/l/KavroLabAgent"},
      {"APPDATA", "", {{"APPDATA", "/a"}, {"HOME", "/h"}}, "/a/KavroLabAgent"},
      {"XDG_DATA_HOME", "", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/KavroLabAgent"},
      {"relative XDG ignored",
       "",
       {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
       "/h/.local/share/KavroLabAgent"},
      {"HOME", "", {{"HOME", "/h"}}, "/h/.local/share/KavroLabAgent"},
  };
  for (const auto& c : cases) {
    const auto root = Root(c.dataDir, envOf(c.env));
    ASSERT_TRUE(root.ok()) << c.name;
    EXPECT_EQ(*root, c.want) << c.name;
  }
}

TEST(RootTest, FailsWithNothingToGoOn) {
  const auto root = Root("", envOf({}));
  ASSERT_FALSE(root.ok());
  EXPECT_FALSE(root.error().Text().empty());
}

TEST(RootTest, RelativeOptionIsTakenAgainstTheWorkingFolder) {
  const auto root = Root("data/agent", envOf({}));
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(*root, fs::current_path() / "data" / "agent");
  const Layout layout = ComputeLayout(*root);
  for (const auto& member : {layout.Root, layout.Certs, layout.Logs, layout.CLI, layout.Arduino,
                             layout.Data, layout.Downloads, layout.User, layout.Builds}) {
    EXPECT_TRUE(member.is_absolute());
    EXPECT_EQ(member.string().rfind(root->string(), 0), 0u) << member;
  }
}

TEST(ResolveTest, CreatesOwnerOnlyFoldersAndIsRepeatable) {
  testing::TempDir tmp;
  const fs::path root = tmp / "agent";
  for (int round = 0; round < 2; ++round) {
    const auto layout = Resolve(root);
    ASSERT_TRUE(layout.ok()) << layout.error().Text();
    for (const auto& folder :
         {layout->Root, layout->Certs, layout->Logs, layout->CLI, layout->Arduino, layout->Data,
          layout->Downloads, layout->User, layout->LibrariesDir(), layout->Builds}) {
      ASSERT_TRUE(fs::is_directory(folder)) << folder;
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(layout->CLIConfig(), root / "arduino" / "arduino-cli.yaml");
    EXPECT_EQ(layout->RuntimeFile(), root / "runtime.json");
  }
}

TEST(ResolveTest, StopsAtTheFirstFolderItCannotCreate) {
  testing::TempDir tmp;
  const fs::path root = tmp / "agent";
  fs::create_directories(root / "certs");
  testing::WriteFile(root / "logs", "a file where a folder should be");
  const auto layout = Resolve(root);
  ASSERT_FALSE(layout.ok());
  EXPECT_NE(layout.error().Text().find("logs"), std::string::npos) << layout.error().Text();
  EXPECT_FALSE(fs::exists(root / "cli"));
  EXPECT_FALSE(fs::exists(root / "arduino"));
  EXPECT_FALSE(fs::exists(root / "builds"));
}

}  // namespace
}  // namespace kavrolab::base
