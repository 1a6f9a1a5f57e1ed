/*
 * Tests for line splitting and for helpers that work on CLI output. The `scan` helper drives a
 * `LineScanner` through its buffer protocol: ask `Space` for room, copy bytes into it, `Commit`
 * the count, drain `Next`, and call `Finish` once input runs out. The scanner splits at line feeds
 * and at lone carriage returns, and it stops for good once a line cannot fit its buffer.
 * `lastLines` and `lastN` trim the whole text and then keep its trailing lines. The `Patterns`
 * regexes pick package references out of progress lines, and `StripTerminalEscapes` removes escape
 * sequences.
 */
#include "toolchain/line_scanner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/last_lines.hpp"
#include "toolchain/cli_patterns.hpp"

namespace kavrolab::toolchain {
namespace {

using Lines = std::vector<std::string>;

// Feeds `input` in chunks of `chunk` bytes (0: all at once) and collects the
// lines until the scanner stops.
Lines scan(std::string_view input, std::size_t chunk, LineScanner scanner = LineScanner()) {
  Lines lines;
  std::size_t at = 0;
  for (;;) {
    while (const auto line = scanner.Next()) {
      lines.emplace_back(*line);
    }
    // An empty `Space` means the scanner has stopped, either finished or over-long, so the
    // collected lines are complete.
    const auto space = scanner.Space();
    if (space.empty()) {
      return lines;
    }
    // `n` is the smallest of the free space, the unread input and the chunk size, where chunk 0
    // means the whole input.
    const std::size_t n =
        std::min({space.size(), input.size() - at, chunk == 0 ? input.size() : chunk});
    // With no input left, `Finish` releases a trailing partial line or a lone carriage return. The
    // next pass drains it, and after that `Space` is empty, which ends the loop.
    if (n == 0) {
      scanner.Finish();
      continue;
    }
    std::memcpy(space.data(), input.data() + at, n);
    scanner.Commit(n);
    at += n;
  }
}

struct SplitCase {
  std::string input;
  Lines lines;
};

// A lone carriage return ends a line, and "\r\n" counts as one break. So "x\r\r\r\n" gives "x",
// then "" from the second "\r", then "" from the final "\r\n".
TEST(ScanLinesOrCRTest, SplitsAtLineFeedsAndLoneCarriageReturns) {
  const std::vector<SplitCase> cases = {
      {"10%\r20%\r30%\n", {"10%", "20%", "30%"}},
      {"a\r\nb", {"a", "b"}},
      {"done\r", {"done"}},
      {"", {}},
      {"\n", {""}},
      {"\r", {""}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\r\nb\r\r", {"a", "", "b", ""}},
      {"x\r\r\r\n", {"x", "", ""}},
      {"Writing at 0x1000... (10 %)\rWriting at 0x2000... (20 %)\r\nHash of data verified.\n",
       {"Writing at 0x1000... (10 %)", "Writing at 0x2000... (20 %)", "Hash of data verified."}},
  };
  for (const auto& c : cases) {
    // Every chunk size must give the same lines: a carriage return at the
    // end of a chunk may still be the start of "\r\n".
    for (const std::size_t chunk : {0, 1, 2, 3}) {
      EXPECT_EQ(scan(c.input, chunk), c.lines) << "input " << c.input << " chunk " << chunk;
    }
  }
}

TEST(ScanLinesOrCRTest, ATrailingCarriageReturnWaitsForMoreData) {
  // Before end of input, a final "\r" might be the first half of "\r\n", so nothing is consumed
  // and no token is given. At the end, all four bytes are consumed and "abc" is returned.
  EXPECT_EQ(scanLinesOrCR("abc\r", false).advance, 0u);
  EXPECT_FALSE(scanLinesOrCR("abc\r", false).token.has_value());
  const SplitResult atEnd = scanLinesOrCR("abc\r", true);
  EXPECT_EQ(atEnd.advance, 4u);
  EXPECT_EQ(atEnd.token, "abc");
  // Empty input at the end gives no token, and a partial line with more data possible also gives
  // none.
  EXPECT_FALSE(scanLinesOrCR("", true).token.has_value());
  EXPECT_FALSE(scanLinesOrCR("partial", false).token.has_value());
}

TEST(LineScannerTest, ALineThatDoesNotFitStopsTheScanner) {
  // The buffer holds 16 bytes: a 15-byte line and its line feed fit.
  const std::string fits(15, 'a');
  EXPECT_EQ(scan(fits + "\nok\n", 3, LineScanner(4, 16)), (Lines{fits, "ok"}));

  LineScanner scanner(4, 16);
  const Lines lines = [&] {
    Lines out;
    // Sixteen b's plus a line feed need 17 bytes, one more than the buffer holds. The scanner
    // stops there, so "after" is never delivered.
    const std::string input = "first\n" + std::string(16, 'b') + "\nafter\n";
    std::size_t at = 0;
    // The loop ends when `Space` comes back empty, which here happens because of the over-long
    // line rather than `Finish`.
    for (auto space = scanner.Space(); !space.empty(); space = scanner.Space()) {
      const std::size_t n = std::min(space.size(), input.size() - at);
      std::memcpy(space.data(), input.data() + at, n);
      scanner.Commit(n);
      at += n;
      while (const auto line = scanner.Next()) {
        out.emplace_back(*line);
      }
    }
    return out;
  }();
  EXPECT_EQ(lines, Lines{"first"});
  EXPECT_TRUE(scanner.TooLong());
  EXPECT_TRUE(scanner.Stopped());
}

TEST(LineScannerTest, TheDefaultLimitIsOneMebibyteWithTheTerminator) {
  // `kMaxLine` counts the terminator: `kMaxLine - 1` bytes plus "\n" still fit, and the line after
  // them is read too.
  const std::string longest(LineScanner::kMaxLine - 1, 'x');
  const Lines lines = scan(longest + "\n" + "next\n", 64 * 1024);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), longest.size());

  // A line of `kMaxLine` bytes does not fit, so only the line before it survives.
  EXPECT_EQ(scan("a\n" + std::string(LineScanner::kMaxLine, 'x') + "\nb\n", 64 * 1024), Lines{"a"});
}

// Both functions trim whitespace from the whole text first and then take the last `n` lines. Blank
// lines inside the text are kept, so "a\n\nb" with 2 gives "\nb". A count above the number of
// lines returns everything, while 0 or whitespace-only text gives "".
TEST(LastLinesTest, TrimsTheWholeThenTakesTheLastPieces) {
  struct Case {
    std::string text;
    int n;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"  \n a\nb\nc \n\n ", 2, "b\nc"},
      {"a\nb\nc", 3, "a\nb\nc"},
      {"a\nb\nc", 12, "a\nb\nc"},
      {"a\n\nb", 2, "\nb"},
      {"one", 1, "one"},
      {" \n\t", 3, ""},
      {"a\nb", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::lastLines(c.text, c.n), c.want) << c.text;
    EXPECT_EQ(base::lastN(c.text, c.n), c.want) << c.text;
  }
}

TEST(CLIPatternsTest, FindPackagesAndStripEscapes) {
  std::string ref;
  // The `downloaded` and `installed` patterns capture the vendor:arch@version reference.
  // `installed` does not match the "Installing ..." progress wording.
  EXPECT_TRUE(RE2::PartialMatch("esp32:esp32@3.0.7 downloaded", Patterns().downloaded, &ref));
  EXPECT_EQ(ref, "esp32:esp32@3.0.7");
  EXPECT_TRUE(
      RE2::PartialMatch("Platform esp32:esp32@3.0.7 installed", Patterns().installed, &ref));
  EXPECT_EQ(ref, "esp32:esp32@3.0.7");
  EXPECT_FALSE(RE2::PartialMatch("Installing esp32:esp32@3.0.7...", Patterns().installed));
  EXPECT_EQ(StripTerminalEscapes("\x1b[01;31m\x1b[Kfatal error:\x1b[m\x1b[K x"), "fatal error: x");
  // Without the escape byte, "[1m" is ordinary text and stays.
  EXPECT_EQ(StripTerminalEscapes("plain [1m text"), "plain [1m text");
}

}  // namespace
}  // namespace kavrolab::toolchain
