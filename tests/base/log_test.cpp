#include "base/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace kavrolab::base::log {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<RotatingFile> openIn(const fs::path& dir, EchoWriter echo = nullptr) {
  auto opened = RotatingFile::Open(dir, std::move(echo));
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().Text());
  return std::move(opened).value();
}

void fillTo(const fs::path& file, std::uintmax_t size, char fill = 'x') {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << std::string(size, fill);
}

TEST(LogLineTest, TimestampHasMillisecondsAndZone) {
  platform::LocalTime t{2025, 3, 1, 14, 5, 9, 123, 7 * 3600};
  EXPECT_EQ(FormatTimestamp(t), "2025-03-01T14:05:09.123+07:00");
  t.utcOffsetSeconds = 0;
  EXPECT_EQ(FormatTimestamp(t), "2025-03-01T14:05:09.123Z");
  t.utcOffsetSeconds = -(3 * 3600 + 30 * 60);
  t.millisecond = 7;
  EXPECT_EQ(FormatTimestamp(t), "2025-03-01T14:05:09.007-03:30");
}

TEST(LogLineTest, LevelWordsAlignAndLineFeedsFold) {
  const platform::LocalTime t{2026, 1, 2, 3, 4, 5, 6, 0};
  EXPECT_EQ(FormatLine(t, kInfo, "mulai"), "2026-01-02T03:04:05.006Z INFO  mulai\n");
  EXPECT_EQ(FormatLine(t, kWarn, "x"), "2026-01-02T03:04:05.006Z WARN  x\n");
  EXPECT_EQ(FormatLine(t, kError, "panic\nat a\nat b"),
            "2026-01-02T03:04:05.006Z ERROR panic | at a | at b\n");
}

TEST(RotatingFileTest, CreatesOwnerOnlyFileAndEchoesTheSameBytes) {
  testing::TempDir tmp;
  std::string echoed;
  auto log = openIn(tmp.path(), [&](std::string_view bytes) { echoed += bytes; });
  ASSERT_TRUE(log->Write("line one\n").ok());
  EXPECT_EQ(testing::ReadFile(tmp / "agent.log"), "line one\n");
  EXPECT_EQ(echoed, "line one\n");
  EXPECT_EQ(fs::status(tmp / "agent.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RotatingFileTest, RotatesOnlyPastTheLimit) {
  testing::TempDir tmp;
  fillTo(tmp / "agent.log", 5'242'000);
  auto log = openIn(tmp.path());
  ASSERT_TRUE(log->Write(std::string(880, 'a')).ok());  // exactly at the limit
  EXPECT_FALSE(fs::exists(tmp / "agent.log.1"));
  EXPECT_EQ(fs::file_size(tmp / "agent.log"), kRotateLimitBytes);
  ASSERT_TRUE(log->Write("b").ok());  // one past it
  EXPECT_EQ(fs::file_size(tmp / "agent.log.1"), kRotateLimitBytes);
  EXPECT_EQ(testing::ReadFile(tmp / "agent.log"), "b");
}

TEST(RotatingFileTest, KeepsThreeOlderCopiesAndDropsTheOldest) {
  testing::TempDir tmp;
  auto log = openIn(tmp.path());
  const std::string generations = "ABCDE";
  for (const char g : generations) {
    ASSERT_TRUE(log->Write(std::string(kRotateLimitBytes, g)).ok());
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(tmp.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"agent.log", "agent.log.1", "agent.log.2", "agent.log.3"}));
  const auto firstByte = [&](const char* name) { return testing::ReadFile(tmp / name).at(0); };
  EXPECT_EQ(firstByte("agent.log"), 'E');
  EXPECT_EQ(firstByte("agent.log.1"), 'D');
  EXPECT_EQ(firstByte("agent.log.2"), 'C');
  EXPECT_EQ(firstByte("agent.log.3"), 'B');
}

TEST(RotatingFileTest, FailedReopenLosesTheLineAndRetriesNextTime) {
  testing::TempDir tmp;
  fillTo(tmp / "agent.log", kRotateLimitBytes);
  auto log = openIn(tmp.path());
  // Non-empty folders where the log and its copies belong make every rename
  // and the reopen fail.
  fs::remove(tmp / "agent.log");
  for (const char* name : {"agent.log", "agent.log.1", "agent.log.2", "agent.log.3"}) {
    fs::create_directory(tmp / name);
    testing::WriteFile(tmp / name / "keep", "x");
  }
  EXPECT_FALSE(log->Write("lost\n").ok());
  fs::remove_all(tmp / "agent.log");
  ASSERT_TRUE(log->Write("kept\n").ok());
  EXPECT_EQ(testing::ReadFile(tmp / "agent.log"), "kept\n");
}

TEST(RotatingFileTest, ConcurrentLinesNeverInterleave) {
  testing::TempDir tmp;
  auto log = openIn(tmp.path());
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        const std::string line = std::string(100, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < kLines; ++i) {
          ASSERT_TRUE(log->Write(line).ok());
        }
      });
    }
  }
  std::ifstream in(tmp / "agent.log");
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    ASSERT_EQ(line.size(), 100u);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(RotatingFileTest, OpenFailsWhenTheFolderIsMissing) {
  testing::TempDir tmp;
  const auto opened = RotatingFile::Open(tmp / "missing", nullptr);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.error().Text().find("agent.log"), std::string::npos);
}

}  // namespace
}  // namespace kavrolab::base::log
