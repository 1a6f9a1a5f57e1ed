// The carried official library: its version and manifest, the check of the
// carried tree, and install, verify and reinstall in a libraries folder.
#include "libraries/official_library.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "libraries/manifest.hpp"
#include "support/temp_dir.hpp"

namespace kavrolab::libraries {
namespace {

namespace fs = std::filesystem;
using kavrolab::testing::ReadFile;
using kavrolab::testing::TempDir;
using kavrolab::testing::WriteFile;

// Relative to the library root; tests corrupt this file to make a known installed file differ.
constexpr char kExample[] = "examples/Generic/SerialBridge/SerialBridge.ino";

// Finds a carried file's content by its full path; an unknown path records a failure and returns
// an empty view, so the test can continue.
std::string_view carried(std::string_view path) {
  for (const auto& entry : EmbeddedTree()) {
    if (entry.path == path) {
      return entry.content;
    }
  }
  ADD_FAILURE() << "not carried: " << path;
  return {};
}

TEST(EmbeddedTree, VersionAndManifestDescribeTheTree) {
  OfficialLibrary library;
  EXPECT_EQ(library.Version(), "1.4.0");
  EXPECT_TRUE(library.VerifyEmbedded().ok());

  const std::string_view manifestText = carried("KavroLab/MANIFEST.sha256");
  std::set<std::string> files;
  for (const auto& entry : EmbeddedTree()) {
    // The manifest lists paths relative to the library root, so the "KavroLab/" prefix is
    // stripped, and directories and the manifest itself are left out of the comparison.
    if (!entry.directory && entry.path != "KavroLab/MANIFEST.sha256") {
      files.insert(std::string(entry.path.substr(std::string_view("KavroLab/").size())));
    }
  }
  std::set<std::string> listed;
  for (const auto& [path, digest] : parseManifest(manifestText)) {
    listed.insert(path);
  }
  // Every carried file must be listed in the manifest, and every listed path must be carried.
  EXPECT_EQ(listed, files);
  EXPECT_TRUE(files.contains(".gitignore"));
  EXPECT_TRUE(files.contains("src/KavroLab.h"));
  // 64 is the length of a SHA-256 digest in hex, so the line format is checked right after the
  // first digest.
  EXPECT_EQ(manifestText.substr(64, 4), "  ./") << "lines are \"<digest>  ./<path>\"";
}

TEST(EmbeddedTree, FoldersComeBeforeTheirContents) {
  std::set<std::string_view> seen;
  for (const auto& entry : EmbeddedTree()) {
    const auto slash = entry.path.rfind('/');
    if (slash != std::string_view::npos) {
      // Every entry's parent folder must appear earlier in the tree, so writing the entries in
      // order can create each folder before its files; top-level paths have no slash and are not
      // checked.
      EXPECT_TRUE(seen.contains(entry.path.substr(0, slash))) << entry.path;
    }
    if (entry.directory) {
      seen.insert(entry.path);
    }
  }
  EXPECT_EQ(EmbeddedTree().front().path, "KavroLab");
}

// A small tree of our own: one good file and whatever the manifest says.
struct FakeTree {
  explicit FakeTree(std::string manifest, std::string properties = "version=9.1.2\n")
      : manifest_(std::move(manifest)), properties_(std::move(properties)) {
    // Entries are built from the stored members after they are set; index 1 is the manifest, which
    // one test erases.
    entries = {{"KavroLab", true, {}},
               {"KavroLab/MANIFEST.sha256", false, manifest_},
               {"KavroLab/a.txt", false, "hello"},
               {"KavroLab/library.properties", false, properties_}};
  }
  std::string manifest_;
  std::string properties_;
  std::vector<EmbeddedEntry> entries;
};

TEST(VerifyEmbedded, NamesTheBadFile) {
  // The only digest that matches is the one of "hello", the content of a.txt; an empty `want`
  // means the check should pass.
  const std::string good = base::Sha256Hex("hello") + "  ./a.txt\n";
  struct Case {
    std::string manifest;
    std::string want;
  } cases[] = {
      {good, ""},
      {base::Sha256Hex("hellO") + "  ./a.txt\n", "checksum library a.txt tidak cocok"},
      {good + base::Sha256Hex("x") + "  ./src/gone.h\n", "berkas library src/gone.h hilang"},
  };
  for (const auto& c : cases) {
    FakeTree tree(c.manifest);
    const auto status = OfficialLibrary(tree.entries).VerifyEmbedded();
    EXPECT_EQ(status.ok() ? "" : status.error().Text(), c.want) << c.manifest;
  }
}

TEST(VerifyEmbedded, MissingManifestFailsEveryCheck) {
  FakeTree tree("");
  // Erases the manifest entry, after which verifying the carried tree, verifying a folder, and
  // installing must all fail.
  tree.entries.erase(tree.entries.begin() + 1);
  OfficialLibrary library(tree.entries);
  TempDir dir;
  EXPECT_FALSE(library.VerifyEmbedded().ok());
  EXPECT_FALSE(library.Verify(dir.path()).ok());
  EXPECT_FALSE(library.Install(dir.path()).Status.ok());
}

TEST(Version, FirstVersionLineTrimmed) {
  struct Case {
    std::string properties;
    std::string want;
  } cases[] = {
      {"name=X\r\nversion= 2.0.1 \r\nversion=3\n", "2.0.1"},
      {"name=X\n", ""},
      {" version=1\n", ""},
      {"version=7", "7"},
      {std::string(70 * 1024, 'x') + "\nversion=1\n", ""},  // an over-long line ends the scan
  };
  for (const auto& c : cases) {
    FakeTree tree("", c.properties);
    EXPECT_EQ(OfficialLibrary(tree.entries).Version(), c.want);
  }
}

class Install : public ::testing::Test {
 protected:
  fs::path target() const { return OfficialLibrary::InstalledPath(libraries_.path()); }
  // The staging folder sits beside the installed copy and must never remain after an install.
  fs::path temp() const { return libraries_ / "KavroLab.tmp"; }
  void installFresh() {
    const auto result = library_.Install(libraries_.path());
    ASSERT_TRUE(result.Status.ok()) << result.Status.error().Text();
    ASSERT_TRUE(result.Installed);
  }

  TempDir libraries_;
  OfficialLibrary library_;
};

TEST_F(Install, EmptyFolderGetsEveryFileThenNothingMore) {
  installFresh();
  EXPECT_FALSE(fs::exists(temp()));
  for (const auto& entry : EmbeddedTree()) {
    const fs::path path = libraries_ / std::string(entry.path);
    if (entry.directory) {
      EXPECT_TRUE(fs::is_directory(path)) << entry.path;
      // Folders must be 0755 and files 0644, masked to the permission bits.
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755)) << entry.path;
    } else {
      EXPECT_EQ(ReadFile(path), entry.content) << entry.path;
      EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0644)) << entry.path;
    }
  }
  EXPECT_TRUE(library_.Verify(target()).ok());

  // A marker survives only if the second call leaves the folder alone.
  WriteFile(target() / "marker.txt", "mine");
  const auto again = library_.Install(libraries_.path());
  // An intact copy is not rewritten: `Installed` is false, the status is ok, and the marker file
  // survives.
  EXPECT_FALSE(again.Installed);
  EXPECT_TRUE(again.Status.ok());
  EXPECT_TRUE(fs::exists(target() / "marker.txt"));
}

TEST_F(Install, ChangedFileIsReportedAndRestored) {
  installFresh();
  WriteFile(target() / "user-notes.txt", "mine");
  // `Verify` checks only the files in the manifest, so extra files pass.
  EXPECT_TRUE(library_.Verify(target()).ok()) << "extra files are not looked at";

  std::string content = ReadFile(target() / kExample);
  // Flipping the low bit of byte 10 changes the content without changing its length.
  content[10] ^= 1;
  WriteFile(target() / kExample, content);
  const auto changed = library_.Verify(target());
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().Text(), std::string("berkas ") + kExample + " berubah");

  const auto result = library_.Install(libraries_.path());
  EXPECT_TRUE(result.Installed);
  EXPECT_TRUE(result.Status.ok());
  EXPECT_EQ(ReadFile(target() / kExample), carried(std::string("KavroLab/") + kExample));
  // The install replaces the whole folder, so the user's extra file is gone.
  EXPECT_FALSE(fs::exists(target() / "user-notes.txt"));
}

TEST_F(Install, MissingFileIsReported) {
  installFresh();
  fs::remove(target() / "src/KavroLab.h");
  const auto missing = library_.Verify(target());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "berkas src/KavroLab.h hilang");
}

TEST_F(Install, StaleTemporaryFolderIsReplaced) {
  // A leftover staging folder from an earlier attempt must be discarded rather than merged into
  // the new copy.
  fs::create_directories(temp() / "src");
  WriteFile(temp() / "src/half-written.h", "#err");
  installFresh();
  EXPECT_FALSE(fs::exists(temp()));
  EXPECT_FALSE(fs::exists(target() / "src/half-written.h"));
}

TEST_F(Install, FailedWalkLeavesTheOldCopy) {
  installFresh();
  WriteFile(target() / "README.md", "edited");
  // The folder "KavroLab/x" is missing from this tree, so writing its file
  // fails half way.
  FakeTree tree(base::Sha256Hex("hello") + "  ./a.txt\n");
  // The tree has no entry for "KavroLab/x", so writing this file fails partway through the walk.
  tree.entries.push_back({"KavroLab/x/b.txt", false, "b"});
  OfficialLibrary broken(tree.entries);
  const auto result = broken.Install(libraries_.path());
  EXPECT_FALSE(result.Installed);
  EXPECT_FALSE(result.Status.ok());
  EXPECT_FALSE(fs::exists(temp()));
  // The failed walk removes its staging folder and keeps the earlier installed copy, with the edit
  // still in it.
  EXPECT_EQ(ReadFile(target() / "README.md"), "edited");
}

TEST_F(Install, CopyThatStillDiffersIsInstalledWithTheError) {
  // The tree's manifest disagrees with a.txt, so the copy is still installed, and the check after
  // the install reports a.txt as changed.
  FakeTree tree(base::Sha256Hex("other") + "  ./a.txt\n");
  OfficialLibrary mismatched(tree.entries);
  const auto result = mismatched.Install(libraries_.path());
  EXPECT_TRUE(result.Installed);
  ASSERT_FALSE(result.Status.ok());
  EXPECT_EQ(result.Status.error().Text(), "berkas a.txt berubah");
}

TEST_F(Install, UnwritableLibrariesFolderFails) {
  const fs::path file = libraries_ / "not-a-folder";
  WriteFile(file, "x");
  // The libraries path is a regular file, so nothing can be installed under it.
  const auto result = library_.Install(file);
  EXPECT_FALSE(result.Installed);
  EXPECT_FALSE(result.Status.ok());
}

TEST_F(Install, ConcurrentCallsWriteOnce) {
  constexpr int kCallers = 6;
  std::vector<InstallResult> results(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] { results[i] = library_.Install(libraries_.path()); });
    }
  }
  int installed = 0;
  for (const auto& result : results) {
    EXPECT_TRUE(result.Status.ok()) << result.Status.error().Text();
    installed += result.Installed ? 1 : 0;
  }
  // Exactly one caller installs; the others find an intact copy, and all of them report ok.
  EXPECT_EQ(installed, 1);
  EXPECT_TRUE(library_.Verify(target()).ok());
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(Install, ReinstallReplacesAnIntactCopy) {
  installFresh();
  WriteFile(target() / "marker.txt", "mine");
  // A reinstall rewrites even an intact copy, which removes the extra file.
  EXPECT_TRUE(library_.Reinstall(libraries_.path()).ok());
  EXPECT_FALSE(fs::exists(target() / "marker.txt"));
  EXPECT_TRUE(library_.Verify(target()).ok());
}

}  // namespace
}  // namespace kavrolab::libraries
